// The download list model: rows applied in place by index, with change reports only for what
// changed, as seen by a model client and by real QML delegates.
#include "ui/download_rows_model.hpp"

#include <gtest/gtest.h>

#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <string>
#include <vector>

#include "quick_harness.hpp"

namespace vadm::ui::test {
namespace {

using Role = DownloadRowsModel::Role;

DownloadRowData row(const std::string& id, float progress, const std::string& speed = "0 B/s",
                    const std::string& status = "Running") {
    return DownloadRowData{"1.00 KB / 2.00 KB", id + ".bin", id, "50.0%", progress, speed, status};
}

class RowsModelTest : public ::testing::Test {
  protected:
    RowsModelTest()
        : changed_(&model_, &QAbstractItemModel::dataChanged),
          inserted_(&model_, &QAbstractItemModel::rowsInserted),
          removed_(&model_, &QAbstractItemModel::rowsRemoved),
          reset_(&model_, &QAbstractItemModel::modelReset),
          counted_(&model_, &DownloadRowsModel::countChanged) {}

    void clear_spies() {
        for (QSignalSpy* spy : {&changed_, &inserted_, &removed_, &reset_, &counted_}) {
            spy->clear();
        }
    }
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
    const QVariantMap all = model_.data(at, Role::RowRole).toMap();
    EXPECT_EQ(all.size(), 7);
    EXPECT_EQ(all.value("downloaded").toString(), "4.25 MB / 10.00 MB");
    EXPECT_EQ(all.value("file_name").toString(), "a.iso");
    EXPECT_EQ(all.value("id").toString(), "dl-1");
    EXPECT_EQ(all.value("percent").toString(), "42.5%");
    EXPECT_EQ(all.value("progress").toFloat(), 0.425F);
    EXPECT_EQ(all.value("speed").toString(), "1.20 MB/s");
    EXPECT_EQ(all.value("status").toString(), "Paused");
    EXPECT_FALSE(model_.data(model_.index(1), Role::IdRole).isValid());
    EXPECT_FALSE(model_.data(at, Qt::DisplayRole).isValid());
}

TEST_F(RowsModelTest, UnchangedRowsReportNothing) {
    model_.set_rows({row("dl-1", 0.1F), row("dl-2", 0.2F)});
    EXPECT_EQ(inserted_.count(), 1);
    EXPECT_EQ(counted_.count(), 1);
    EXPECT_EQ(model_.count(), 2);
    clear_spies();

    model_.set_rows({row("dl-1", 0.1F), row("dl-2", 0.2F)});
    EXPECT_EQ(signals_seen(), 0);
    model_.set_rows(model_.rows());
    EXPECT_EQ(signals_seen(), 0);
}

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
    DownloadRowData moved = row("dl-9", 0.2F);
    moved.file_name = "dl-2.bin";
    const Change changes[] = {
        {"speed", row("dl-2", 0.2F, "5 B/s"), {Role::SpeedRole, Role::RowRole}},
        {"progress", row("dl-2", 0.25F), {Role::ProgressRole, Role::RowRole}},
        {"three fields",
         both,
         {Role::ProgressRole, Role::SpeedRole, Role::StatusRole, Role::RowRole}},
        {"texts", renamed, {Role::DownloadedRole, Role::FileNameRole, Role::RowRole}},
        {"another download at this index", moved, {Role::IdRole, Role::RowRole}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        model_.set_rows({row("dl-1", 0.1F), row("dl-2", 0.2F), row("dl-3", 0.3F)});
        clear_spies();
        model_.set_rows({row("dl-1", 0.1F), c.next, row("dl-3", 0.3F)});
        ASSERT_EQ(changed_.count(), 1);
        EXPECT_EQ(signals_seen(), 1);
        const QList<QVariant> args = changed_.takeFirst();
        EXPECT_EQ(args.at(0).toModelIndex().row(), 1);
        EXPECT_EQ(args.at(1).toModelIndex().row(), 1);
        EXPECT_EQ(args.at(2).value<QList<int>>(), c.roles);
        EXPECT_EQ(model_.rows()[1], c.next);
    }
}

TEST_F(RowsModelTest, GrowingAndShrinkingTouchOnlyTheTail) {
    model_.set_rows({row("dl-1", 0.1F), row("dl-2", 0.2F)});
    QPersistentModelIndex first(model_.index(0));
    QPersistentModelIndex second(model_.index(1));
    clear_spies();

    model_.set_rows({row("dl-1", 0.1F), row("dl-2", 0.2F), row("dl-3", 0.3F), row("dl-4", 0.4F)});
    ASSERT_EQ(inserted_.count(), 1);
    EXPECT_EQ(inserted_.at(0).at(1).toInt(), 2);
    EXPECT_EQ(inserted_.at(0).at(2).toInt(), 3);
    EXPECT_EQ(changed_.count(), 0);
    EXPECT_EQ(counted_.count(), 1);
    EXPECT_EQ(model_.rowCount(), 4);
    clear_spies();

    model_.set_rows({row("dl-1", 0.1F)});
    ASSERT_EQ(removed_.count(), 1);
    EXPECT_EQ(removed_.at(0).at(1).toInt(), 1);
    EXPECT_EQ(removed_.at(0).at(2).toInt(), 3);
    EXPECT_EQ(changed_.count(), 0);
    EXPECT_EQ(counted_.count(), 1);
    EXPECT_TRUE(first.isValid());
    EXPECT_FALSE(second.isValid());

    clear_spies();
    model_.set_rows({});
    EXPECT_EQ(removed_.count(), 1);
    EXPECT_EQ(model_.count(), 0);
    EXPECT_EQ(reset_.count(), 0);
}

// Real delegates over the model: they are made once per row, re-evaluate only what changed,
// and an animation bound to a row's progress is not restarted by an unchanged update.
class RowsInQmlTest : public ::testing::Test {
  protected:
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
        ASSERT_NE(scene_, nullptr);
        ASSERT_TRUE(show_and_expose(scene_->window()));
    }
    int created() { return scene_->window().property("created").toInt(); }
    int speed_reads() {
        return static_cast<int>(scene_->window().property("speedReads").toList().size());
    }
    QVariant read(const char* name, const char* property_name) {
        QQuickItem* found = item(scene_->window(), name);
        return found == nullptr ? QVariant() : found->property(property_name);
    }
    double fill_width(int index) {
        const std::string name = "fill" + std::to_string(index);
        QQuickItem* fill = item(scene_->window(), name.c_str());
        return fill == nullptr ? -1 : fill->width();
    }

    ManualAnimationTime time_;
    DownloadRowsModel model_;
    std::unique_ptr<Scene> scene_;
};

TEST_F(RowsInQmlTest, DelegatesSurviveUpdatesAndSeeOnlyWhatChanged) {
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
    EXPECT_EQ(speed_reads(), 4);
    EXPECT_EQ(read("row1", "shownSpeed").toString(), "9 B/s");
    time_.advance_by(10);
    EXPECT_NEAR(fill_width(1), 50, 1e-4);

    // A progress jump animates; an unchanged update in the middle does not restart it.
    model_.set_rows({row("dl-1", 0.8F), row("dl-2", 0.5F, "9 B/s"), row("dl-3", 1.0F)});
    time_.advance_by(150);
    EXPECT_EQ(speed_reads(), 4);
    const double halfway = fill_width(0);
    EXPECT_GT(halfway, 20);
    EXPECT_LT(halfway, 80);
    model_.set_rows({row("dl-1", 0.8F), row("dl-2", 0.5F, "9 B/s"), row("dl-3", 1.0F)});
    time_.advance_by(150);
    EXPECT_NEAR(fill_width(0), 80, 1e-4);

    // Shrinking drops the tail delegate only; growing makes just the new one.
    model_.set_rows({row("dl-1", 0.8F), row("dl-2", 0.5F, "9 B/s")});
    EXPECT_EQ(read("repeater", "count").toInt(), 2);
    model_.set_rows({row("dl-1", 0.8F), row("dl-2", 0.5F, "9 B/s"), row("dl-4", 0.0F)});
    EXPECT_EQ(created(), 4);
    EXPECT_EQ(read("row2", "shownId").toString(), "dl-4");
}

}  // namespace
}  // namespace vadm::ui::test
