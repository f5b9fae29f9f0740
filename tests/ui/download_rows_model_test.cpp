// The download list model: rows applied in place by index, with change reports only for what
// changed, as seen by a model client and by real QML delegates.
#include "ui/download_rows_model.hpp"

#include <gtest/gtest.h>

#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <string>
#include <utility>
#include <vector>

#include "quick_harness.hpp"

namespace vadm::ui::test {
namespace {

using Role = DownloadRowsModel::Role;

// Builds a row whose file name is the id plus ".bin" and whose downloaded and percent texts are
// fixed, so two rows built with the same arguments compare equal. A progress change here alters
// only the progress field, never the percent text, which is why such a change reports just
// ProgressRole and RowRole below.
DownloadRowData row(const std::string& id, float progress, const std::string& speed = "0 B/s",
                    const std::string& status = "Running") {
    return DownloadRowData{"1.00 KB / 2.00 KB", id + ".bin", id, "50.0%", progress, speed, status};
}

// Fixture whose five spies count every model signal the tests care about: data changes, inserts,
// removals, resets and count changes.
class RowsModelTest : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, and model_ is declared before the spies, so
    // each spy attaches to an already constructed model.
    RowsModelTest()
        : changed_(&model_, &QAbstractItemModel::dataChanged),
          inserted_(&model_, &QAbstractItemModel::rowsInserted),
          removed_(&model_, &QAbstractItemModel::rowsRemoved),
          reset_(&model_, &QAbstractItemModel::modelReset),
          counted_(&model_, &DownloadRowsModel::countChanged) {}

    // Empties every spy's record so that later checks see only the signals of the next call.
    void clear_spies() {
        for (QSignalSpy* spy : {&changed_, &inserted_, &removed_, &reset_, &counted_}) {
            spy->clear();
        }
    }
    // Total of all recorded signals; zero means the last call emitted none of the five.
    int signals_seen() {
        return static_cast<int>(changed_.count() + inserted_.count() + removed_.count() +
                                reset_.count() + counted_.count());
    }

    DownloadRowsModel model_;
    QSignalSpy changed_;
    QSignalSpy inserted_;
    QSignalSpy removed_;
    QSignalSpy reset_;
    QSignalSpy counted_;
};

// Eight role names are expected: seven for the fields and "row" for a map of all seven at once.
TEST_F(RowsModelTest, ExposesTheSevenFieldsByNameAndAllAtOnce) {
    const QHash<int, QByteArray> names = model_.roleNames();
    const std::vector<std::pair<int, QByteArray>> expected = {
        {Role::DownloadedRole, "downloaded"},
        {Role::FileNameRole, "file_name"},
        {Role::IdRole, "id"},
        {Role::PercentRole, "percent"},
        {Role::ProgressRole, "progress"},
        {Role::SpeedRole, "speed"},
        {Role::StatusRole, "status"},
        {Role::RowRole, "row"},
    };
    // Seven field roles plus RowRole make eight names.
    EXPECT_EQ(names.size(), 8);
    for (const auto& [role, name] : expected) {
        EXPECT_EQ(names.value(role), name);
    }

    model_.set_rows({DownloadRowData{"4.25 MB / 10.00 MB", "a.iso", "dl-1", "42.5%", 0.425F,
                                     "1.20 MB/s", "Paused"}});
    const QModelIndex at = model_.index(0);
    EXPECT_EQ(model_.data(at, Role::DownloadedRole).toString(), "4.25 MB / 10.00 MB");
    EXPECT_EQ(model_.data(at, Role::FileNameRole).toString(), "a.iso");
    EXPECT_EQ(model_.data(at, Role::IdRole).toString(), "dl-1");
    EXPECT_EQ(model_.data(at, Role::PercentRole).toString(), "42.5%");
    EXPECT_EQ(model_.data(at, Role::ProgressRole).toFloat(), 0.425F);
    EXPECT_EQ(model_.data(at, Role::SpeedRole).toString(), "1.20 MB/s");
    EXPECT_EQ(model_.data(at, Role::StatusRole).toString(), "Paused");
    // RowRole returns every field as one map keyed by the same names as the single roles, hence
    // seven entries.
    const QVariantMap all = model_.data(at, Role::RowRole).toMap();
    EXPECT_EQ(all.size(), 7);
    EXPECT_EQ(all.value("downloaded").toString(), "4.25 MB / 10.00 MB");
    EXPECT_EQ(all.value("file_name").toString(), "a.iso");
    EXPECT_EQ(all.value("id").toString(), "dl-1");
    EXPECT_EQ(all.value("percent").toString(), "42.5%");
    EXPECT_EQ(all.value("progress").toFloat(), 0.425F);
    EXPECT_EQ(all.value("speed").toString(), "1.20 MB/s");
    EXPECT_EQ(all.value("status").toString(), "Paused");
    // Index 1 is past the single row, so the lookup yields an invalid variant instead of data.
    EXPECT_FALSE(model_.data(model_.index(1), Role::IdRole).isValid());
    // Only the named roles are served; the standard display role gives nothing.
    EXPECT_FALSE(model_.data(at, Qt::DisplayRole).isValid());
}

TEST_F(RowsModelTest, UnchangedRowsReportNothing) {
    // Filling an empty model is one insert and one count change.
    model_.set_rows({row("dl-1", 0.1F), row("dl-2", 0.2F)});
    EXPECT_EQ(inserted_.count(), 1);
    EXPECT_EQ(counted_.count(), 1);
    EXPECT_EQ(model_.count(), 2);
    clear_spies();

    model_.set_rows({row("dl-1", 0.1F), row("dl-2", 0.2F)});
    EXPECT_EQ(signals_seen(), 0);
    // Feeding the model its own rows is the same as resending equal rows and must stay silent.
    model_.set_rows(model_.rows());
    EXPECT_EQ(signals_seen(), 0);
}

// Each case changes only row 1 and expects one dataChanged that spans exactly that row. Its role
// list names the changed fields in enum order, followed by RowRole. For example, "three fields"
// moves progress to 0.6, speed to "2 B/s" and status to "Paused", so the list is Progress, Speed,
// Status, Row.
TEST_F(RowsModelTest, AChangedRowReportsExactlyTheRolesThatChanged) {
    model_.set_rows({row("dl-1", 0.1F), row("dl-2", 0.2F), row("dl-3", 0.3F)});
    struct Change {
        const char* what;
        DownloadRowData next;
        QList<int> roles;
    };
    DownloadRowData both = row("dl-2", 0.6F, "2 B/s", "Paused");
    DownloadRowData renamed = row("dl-2", 0.2F);
    renamed.file_name = "other.bin";
    renamed.downloaded = "2.00 KB / 2.00 KB";
    const Change changes[] = {
        {"speed", row("dl-2", 0.2F, "5 B/s"), {Role::SpeedRole, Role::RowRole}},
        {"progress", row("dl-2", 0.25F), {Role::ProgressRole, Role::RowRole}},
        {"three fields",
         both,
         {Role::ProgressRole, Role::SpeedRole, Role::StatusRole, Role::RowRole}},
        {"texts", renamed, {Role::DownloadedRole, Role::FileNameRole, Role::RowRole}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // Restores the baseline before each case, because the previous case left row 1 changed.
        // The spies are cleared right after, so this reset's own signal is not counted.
        model_.set_rows({row("dl-1", 0.1F), row("dl-2", 0.2F), row("dl-3", 0.3F)});
        clear_spies();
        model_.set_rows({row("dl-1", 0.1F), c.next, row("dl-3", 0.3F)});
        ASSERT_EQ(changed_.count(), 1);
        EXPECT_EQ(signals_seen(), 1);
        const QList<QVariant> args = changed_.takeFirst();
        EXPECT_EQ(args.at(0).toModelIndex().row(), 1);
        EXPECT_EQ(args.at(1).toModelIndex().row(), 1);
        // QList equality is ordered, so the roles must come in exactly the listed order.
        EXPECT_EQ(args.at(2).value<QList<int>>(), c.roles);
        EXPECT_EQ(model_.rows()[1], c.next);
    }
}

// Persistent indexes show whether rows are kept or dropped. The head row's index must survive a
// shrink, while the removed row's index becomes invalid.
TEST_F(RowsModelTest, GrowingAndShrinkingTouchOnlyTheTail) {
    model_.set_rows({row("dl-1", 0.1F), row("dl-2", 0.2F)});
    QPersistentModelIndex first(model_.index(0));
    QPersistentModelIndex second(model_.index(1));
    clear_spies();

    model_.set_rows({row("dl-1", 0.1F), row("dl-2", 0.2F), row("dl-3", 0.3F), row("dl-4", 0.4F)});
    ASSERT_EQ(inserted_.count(), 1);
    // Signal arguments are parent, first and last: going from 2 rows to 4 inserts rows 2 through
    // 3.
    EXPECT_EQ(inserted_.at(0).at(1).toInt(), 2);
    EXPECT_EQ(inserted_.at(0).at(2).toInt(), 3);
    EXPECT_EQ(changed_.count(), 0);
    EXPECT_EQ(counted_.count(), 1);
    EXPECT_EQ(model_.rowCount(), 4);
    clear_spies();

    model_.set_rows({row("dl-1", 0.1F)});
    ASSERT_EQ(removed_.count(), 1);
    // Going from 4 rows to 1 removes rows 1 through 3 in one signal, without touching row 0.
    EXPECT_EQ(removed_.at(0).at(1).toInt(), 1);
    EXPECT_EQ(removed_.at(0).at(2).toInt(), 3);
    EXPECT_EQ(changed_.count(), 0);
    EXPECT_EQ(counted_.count(), 1);
    EXPECT_TRUE(first.isValid());
    EXPECT_FALSE(second.isValid());

    clear_spies();
    // Emptying the model is still a removal of the remaining row, not a model reset.
    model_.set_rows({});
    EXPECT_EQ(removed_.count(), 1);
    EXPECT_EQ(model_.count(), 0);
    EXPECT_EQ(reset_.count(), 0);
}

// What a model client is told, one line per signal, in order: "insert 0-1", "remove 2-2",
// "move 3-3 to 0", "change 1", "reset".
class ModelLog {
  public:
    // Each connection uses context_ as its context object, so the connections end when this log is
    // destroyed, even if the model outlives it.
    explicit ModelLog(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             lines_.push_back("insert " + span(first, last));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             lines_.push_back("remove " + span(first, last));
                         });
        QObject::connect(
            &model, &QAbstractItemModel::rowsMoved, &context_,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
                lines_.push_back("move " + span(first, last) + " to " + std::to_string(to));
            });
        // The lambda takes only the two indexes; the role list of dataChanged is ignored here. A
        // single-row change prints one number, and a wider span prints "first-last".
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context_,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             lines_.push_back(from.row() == to.row()
                                                  ? "change " + std::to_string(from.row())
                                                  : "change " + span(from.row(), to.row()));
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &context_,
                         [this] { lines_.push_back("reset"); });
    }
    // Hands back the lines seen so far and leaves the log empty for the next step.
    std::vector<std::string> take() { return std::exchange(lines_, {}); }

  private:
    static std::string span(int first, int last) {
        return std::to_string(first) + "-" + std::to_string(last);
    }
    QObject context_;
    std::vector<std::string> lines_;
};

// Reduces rows to their ids, so a check of order alone can be made before the full row comparison.
std::vector<std::string> ids(const std::vector<DownloadRowData>& rows) {
    std::vector<std::string> out;
    for (const DownloadRowData& r : rows) {
        out.push_back(r.id);
    }
    return out;
}

// A whole list is matched to the rows by id: a download keeps its row wherever the others
// come and go, and a client hears of the rows that came, went or changed, and of no other.
TEST(RowsModelListTest, AWholeListKeepsEachDownloadInItsOwnRow) {
    // Each case lists the exact lines a client must be told when the model goes from before to
    // after.
    struct Case {
        const char* what;
        std::vector<DownloadRowData> before;
        std::vector<DownloadRowData> after;
        std::vector<std::string> told;
    };
    // Removals are reported before insertions, with indexes valid at the moment of each signal. In
    // "gone at the end and new at the top", d leaves from row 2 of the old list, then a enters at
    // row 0. A change uses the row's final index, so c in "two new ones at the top" is reported as
    // row 2. A different id in the same place counts as remove plus insert, not as a change.
    const Case cases[] = {
        {"a new download at the top",
         {row("b", 0.75F), row("c", 0.5F)},
         {row("a", 0.0F, "0 B/s", "Failed"), row("b", 0.75F), row("c", 0.5F)},
         {"insert 0-0"}},
        {"two new ones at the top, one row changed below",
         {row("c", 0.5F), row("d", 0.25F)},
         {row("a", 0.1F), row("b", 0.2F), row("c", 0.6F), row("d", 0.25F)},
         {"insert 0-1", "change 2"}},
        {"one gone from the middle",
         {row("a", 0.1F), row("b", 0.2F), row("c", 0.3F)},
         {row("a", 0.1F), row("c", 0.3F)},
         {"remove 1-1"}},
        {"gone at the end and new at the top",
         {row("b", 0.2F), row("c", 0.3F), row("d", 0.4F)},
         {row("a", 0.1F), row("b", 0.2F), row("c", 0.3F)},
         {"remove 2-2", "insert 0-0"}},
        {"new between kept ones",
         {row("a", 0.1F), row("c", 0.3F)},
         {row("a", 0.1F), row("b", 0.2F), row("c", 0.3F)},
         {"insert 1-1"}},
        {"another download in the place of one",
         {row("a", 0.1F), row("b", 0.2F), row("c", 0.3F)},
         {row("a", 0.1F), row("x", 0.2F), row("c", 0.3F)},
         {"remove 1-1", "insert 1-1"}},
        {"the same list", {row("a", 0.1F), row("b", 0.2F)}, {row("a", 0.1F), row("b", 0.2F)}, {}},
        {"everything new",
         {row("a", 0.1F)},
         {row("x", 0.9F), row("y", 0.8F)},
         {"remove 0-0", "insert 0-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadRowsModel model;
        model.set_rows(c.before);
        // The log is attached only after the first fill, so it records just the transition from
        // before to after.
        ModelLog log(model);
        model.set_rows(c.after);
        EXPECT_EQ(log.take(), c.told);
        EXPECT_EQ(model.rows(), c.after);
        EXPECT_EQ(model.count(), static_cast<int>(c.after.size()));
    }
}

// Changes by id, as the shell applies them between whole lists: first the removed ids, then
// the changed rows in place, then the added ones at the top (or in place when already held).
TEST(RowsModelChangesTest, ChangesReachTheRowsOfTheirIdsAndNoOthers) {
    // Each case gives the removed ids, changed rows and added rows passed to apply_changes, the
    // rows expected after it, and the lines a client must hear.
    struct Case {
        const char* what;
        std::vector<DownloadRowData> before;
        std::vector<std::string> removed;
        std::vector<DownloadRowData> changed;
        std::vector<DownloadRowData> added;
        std::vector<DownloadRowData> after;
        std::vector<std::string> told;
    };
    const DownloadRowData a = row("a", 0.1F);
    const DownloadRowData b = row("b", 0.2F);
    const DownloadRowData c = row("c", 0.3F);
    const DownloadRowData d = row("d", 0.4F);
    const DownloadRowData e = row("e", 0.5F);
    const DownloadRowData b2 = row("b", 0.9F, "9 B/s", "Paused");
    const DownloadRowData n = row("n", 0.0F, "0 B/s", "Failed");
    DownloadRowData a_below = row("a", 0.7F);
    a_below.file_name = "second copy";
    // Removals go top-down with current indexes. In "removed apart", b leaves row 1, then d, which
    // was row 3, is now row 2. Adjacent removals merge into one span. In "all three", c is
    // reported at row 1 because a is already gone. Ids match exactly, so "B" does not remove b. A
    // removal drops every copy of an id, a change reaches only the topmost copy, and an id added
    // twice keeps its first row.
    const Case cases[] = {
        {"one added at the top", {b, c}, {}, {}, {n}, {n, b, c}, {"insert 0-0"}},
        {"several added, newest first", {c}, {}, {}, {a, b}, {a, b, c}, {"insert 0-1"}},
        {"added to an empty list", {}, {}, {}, {a, b}, {a, b}, {"insert 0-1"}},
        {"removed in the middle", {a, b, c}, {"b"}, {}, {}, {a, c}, {"remove 1-1"}},
        {"removed apart, in any order",
         {a, b, c, d, e},
         {"d", "b"},
         {},
         {},
         {a, c, e},
         {"remove 1-1", "remove 2-2"}},
        {"neighbours removed at once", {a, b, c, d}, {"c", "b"}, {}, {}, {a, d}, {"remove 1-2"}},
        {"the last one removed", {a}, {"a"}, {}, {}, {}, {"remove 0-0"}},
        {"changed in place", {a, b, c}, {}, {b2}, {}, {a, b2, c}, {"change 1"}},
        {"changed to what it was", {a, b, c}, {}, {b}, {}, {a, b, c}, {}},
        {"a known id resent as added", {a, b}, {}, {}, {b2}, {a, b2}, {"change 1"}},
        {"unknown ids ignored", {a, b}, {"z", "B", ""}, {row("y", 0.5F)}, {}, {a, b}, {}},
        {
            "removed and added again in one change",
            {a, b},
            {"b"},
            {},
            {b2},
            {b2, a},
            {"remove 1-1", "insert 0-0"},
        },
        {"removed, then changed: the change is ignored",
         {a, b},
         {"b"},
         {b2},
         {},
         {a},
         {"remove 1-1"}},
        {"all three, in their order",
         {a, b, c},
         {"a"},
         {row("c", 0.6F)},
         {n},
         {n, b, row("c", 0.6F)},
         {"remove 0-0", "change 1", "insert 0-0"}},
        {"an id added twice in one change is taken once",
         {a},
         {},
         {},
         {n, row("n", 0.5F)},
         {n, a},
         {"insert 0-0"}},
        {"a change of an id held twice reaches the topmost",
         {a, b, a_below},
         {},
         {row("a", 0.8F)},
         {},
         {row("a", 0.8F), b, a_below},
         {"change 0"}},
        {"a removal of an id held twice takes both",
         {a, b, a_below},
         {"a"},
         {},
         {},
         {b},
         {"remove 0-0", "remove 1-1"}},
    };
    for (const Case& step : cases) {
        SCOPED_TRACE(step.what);
        DownloadRowsModel model;
        model.set_rows(step.before);
        QSignalSpy counted(&model, &DownloadRowsModel::countChanged);
        ModelLog log(model);
        model.apply_changes(step.removed, step.changed, step.added);
        EXPECT_EQ(log.take(), step.told);
        EXPECT_EQ(ids(model.rows()), ids(step.after));
        EXPECT_EQ(model.rows(), step.after);
        // countChanged fires once only when the final size differs. In "removed and added again",
        // {a, b} becomes {b2, a}, so it fires not at all despite the remove and insert.
        EXPECT_EQ(counted.count(), step.after.size() == step.before.size() ? 0 : 1);
        // Also reads each row back through the id role, so data() must agree with rows() at every
        // index.
        for (int i = 0; i < model.count(); ++i) {
            EXPECT_EQ(model.data(model.index(i), Role::IdRole).toString().toStdString(),
                      step.after[static_cast<std::size_t>(i)].id);
        }
    }
}

// After a change, the rows of an id held twice still answer to it: the next change of that
// id reaches the copy that is now topmost.
TEST(RowsModelChangesTest, AnIdHeldTwiceKeepsAnswering) {
    DownloadRowsModel model;
    DownloadRowData lower = row("a", 0.7F);
    lower.file_name = "second copy";
    // The model holds two rows with id "a"; the lower one is told apart by its file name.
    model.set_rows({row("a", 0.1F), row("b", 0.2F), lower});
    // Adding n at the top pushes both copies of "a" down. The change that follows must still find
    // the upper copy, now at row 1.
    model.apply_changes({}, {}, {row("n", 0.0F)});
    model.apply_changes({}, {row("a", 0.3F)}, {});
    EXPECT_EQ(model.rows(), (std::vector<DownloadRowData>{row("n", 0.0F), row("a", 0.3F),
                                                          row("b", 0.2F), lower}));
    // A whole list without the top copy: the lower one stays and takes the changes.
    model.set_rows({row("n", 0.0F), row("b", 0.2F), lower});
    // Once the upper copy is gone, the lower one takes the change. The change replaces the whole
    // row, so its file name returns to "a.bin", as in changed.
    model.apply_changes({}, {row("a", 0.9F)}, {});
    DownloadRowData changed = row("a", 0.9F);
    EXPECT_EQ(model.rows(),
              (std::vector<DownloadRowData>{row("n", 0.0F), row("b", 0.2F), changed}));
}

// Real delegates over the model: they are made once per row, re-evaluate only what changed,
// and an animation bound to a row's progress is not restarted by an unchanged update.
class RowsInQmlTest : public ::testing::Test {
  protected:
    // Loads a scene whose Repeater draws one delegate per row. created counts delegates built,
    // speedReads grows by one each time a speed binding is evaluated, and each fill width is
    // progress times 100 animated over 300.
    void SetUp() override {
        scene_ = Scene::load(QStringLiteral(R"(
import QtQuick
Window {
    id: scene
    width: 400; height: 200
    property var rows
    property int created: 0
    // Appending does not notify, so counting inside a binding makes no binding loop.
    property var speedReads: []
    Column {
        Repeater {
            objectName: "repeater"
            model: scene.rows
            delegate: Item {
                objectName: "row" + index
                width: 400; height: 20
                property string shownSpeed: { scene.speedReads.push(index); return model.speed ?? "" }
                property string shownId: model.id ?? ""
                Rectangle {
                    objectName: "fill" + index
                    height: 5
                    width: model.progress * 100
                    Behavior on width { NumberAnimation { duration: 300 } }
                }
                Component.onCompleted: scene.created++
            }
        }
    }
})"),
                             {{QStringLiteral("rows"), QVariant::fromValue<QObject*>(&model_)}});
        // ASSERT in SetUp stops the test if the scene failed to load, before any member access
        // through scene_.
        ASSERT_NE(scene_, nullptr);
        ASSERT_TRUE(show_and_expose(scene_->window()));
    }
    // Number of delegates completed since the scene loaded.
    int created() { return scene_->window().property("created").toInt(); }
    // Number of speed binding evaluations so far.
    int speed_reads() {
        return static_cast<int>(scene_->window().property("speedReads").toList().size());
    }
    // Returns an invalid variant when no item has that object name, so a missing delegate fails
    // the comparison instead of crashing.
    QVariant read(const char* name, const char* property_name) {
        QQuickItem* found = item(scene_->window(), name);
        return found == nullptr ? QVariant() : found->property(property_name);
    }
    // Returns -1 when the fill item is absent, a value no real width of 0 to 100 can take.
    double fill_width(int index) {
        const std::string name = "fill" + std::to_string(index);
        QQuickItem* fill = item(scene_->window(), name.c_str());
        return fill == nullptr ? -1 : fill->width();
    }

    // Members are destroyed in reverse order, so scene_ goes first and its QML no longer
    // references model_ when the model is destroyed.
    ManualAnimationTime time_;
    DownloadRowsModel model_;
    std::unique_ptr<Scene> scene_;
};

TEST_F(RowsInQmlTest, DelegatesSurviveUpdatesAndSeeOnlyWhatChanged) {
    // The first fill builds three delegates and evaluates each speed binding once. Advancing 300
    // lets any width animation finish, giving row 0 a width of 0.2 times 100, which is 20.
    model_.set_rows({row("dl-1", 0.2F), row("dl-2", 0.5F), row("dl-3", 1.0F)});
    time_.advance_by(300);
    EXPECT_EQ(created(), 3);
    EXPECT_EQ(speed_reads(), 3);
    EXPECT_NEAR(fill_width(0), 20, 1e-4);

    // The same rows again: nothing is made or evaluated anew.
    model_.set_rows({row("dl-1", 0.2F), row("dl-2", 0.5F), row("dl-3", 1.0F)});
    EXPECT_EQ(created(), 3);
    EXPECT_EQ(speed_reads(), 3);

    // Only the speed of the second row: its speed binding runs once, no fill moves.
    model_.set_rows({row("dl-1", 0.2F), row("dl-2", 0.5F, "9 B/s"), row("dl-3", 1.0F)});
    // Only row 1's speed binding runs again, so the evaluation count goes from 3 to 4.
    EXPECT_EQ(speed_reads(), 4);
    EXPECT_EQ(read("row1", "shownSpeed").toString(), "9 B/s");
    time_.advance_by(10);
    // Row 1's progress stayed 0.5, so after a short advance its fill is still 50.
    EXPECT_NEAR(fill_width(1), 50, 1e-4);

    // A progress jump animates; an unchanged update in the middle does not restart it.
    model_.set_rows({row("dl-1", 0.8F), row("dl-2", 0.5F, "9 B/s"), row("dl-3", 1.0F)});
    // Half of the 300 duration has passed, so the fill of row 0 should lie strictly between 20 and
    // 80.
    time_.advance_by(150);
    EXPECT_EQ(speed_reads(), 4);
    const double halfway = fill_width(0);
    EXPECT_GT(halfway, 20);
    EXPECT_LT(halfway, 80);
    // The same rows again change nothing. If this restarted the animation from its midpoint,
    // another 150 would not bring the fill to 80.
    model_.set_rows({row("dl-1", 0.8F), row("dl-2", 0.5F, "9 B/s"), row("dl-3", 1.0F)});
    time_.advance_by(150);
    EXPECT_NEAR(fill_width(0), 80, 1e-4);

    // Shrinking drops the tail delegate only; growing makes just the new one.
    model_.set_rows({row("dl-1", 0.8F), row("dl-2", 0.5F, "9 B/s")});
    EXPECT_EQ(read("repeater", "count").toInt(), 2);
    model_.set_rows({row("dl-1", 0.8F), row("dl-2", 0.5F, "9 B/s"), row("dl-4", 0.0F)});
    // Shrinking to two rows and growing back to three builds only the one new delegate, taking the
    // count from 3 to 4. Its index-based name is row2.
    EXPECT_EQ(created(), 4);
    EXPECT_EQ(read("row2", "shownId").toString(), "dl-4");
}

}  // namespace
}  // namespace vadm::ui::test
