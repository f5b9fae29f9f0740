#pragma once

#include <QAbstractListModel>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "download_row_data.hpp"

namespace vadm::ui {

// The download list as one persistent model whose rows belong to downloads: a row is found by
// its download's id, so a download keeps its row (and its delegate, with the delegate's state)
// while others come and go above or below it. A row whose values did not change reports
// nothing, and a changed row reports only the roles that changed, so no animation restarts
// needlessly. Besides the seven values by name, `row` holds all seven at once and is reported
// with every change, so a delegate that takes the whole entry takes it once per change, not
// once per changed value.
//
// Ids are exact texts. Where a list holds several rows with one id (a hand-edited store), a
// change by id reaches the topmost of them, as the manager changes the first record with an id,
// and a removal takes them all.
class DownloadRowsModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum Role {
        DownloadedRole = Qt::UserRole + 1,
        FileNameRole,
        IdRole,
        PercentRole,
        ProgressRole,
        SpeedRole,
        StatusRole,
        RowRole,
    };

    explicit DownloadRowsModel(QObject* parent = nullptr);
    ~DownloadRowsModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Makes the model hold exactly these rows, in this order, matching them to the rows held
    // by id: rows of downloads that left are removed, rows of new downloads are inserted where
    // they stand, and every other download keeps its row. Should the downloads that stay come
    // in another order, the model is reset instead.
    void set_rows(std::vector<DownloadRowData> rows);

    // Applies changes of the list by id, in this order: the rows of the removed ids go; each
    // changed row replaces the row of its id in place (an id not held is ignored); the added
    // rows, newest first, go before every row held, except that an added row whose id is held
    // replaces that row in place. An id added twice in one call is taken once, the first time.
    void apply_changes(const std::vector<std::string>& removed,
                       std::vector<DownloadRowData> changed, std::vector<DownloadRowData> added);

    // The rows in model order, top first.
    [[nodiscard]] std::vector<DownloadRowData> rows() const;
    [[nodiscard]] int count() const;

  signals:
    void countChanged();

  private:
    struct Entry;
    struct Held {
        Entry* top = nullptr;
        std::size_t copies = 0;
    };

    [[nodiscard]] int row_of(const Entry& entry) const;
    [[nodiscard]] Entry* held(const std::string& id) const;
    void note_held(Entry& entry);
    void forget_held(const Entry& entry);
    // Inserts the rows, in their order, so that the first of them becomes model row `at`.
    void insert_rows(int at, std::vector<DownloadRowData> rows);
    // Removes the model rows [first, last].
    void erase_rows(int first, int last);
    void remove_entries(std::vector<const Entry*> entries);
    void update(Entry& entry, DownloadRowData next);
    void reset_to(std::vector<DownloadRowData> rows);

    // Oldest first: model row i is slots_[size - 1 - i], so that rows added at the top are
    // appended and the slots of the rows held stay where they are.
    std::vector<std::unique_ptr<Entry>> slots_;
    std::unordered_map<std::string, Held> by_id_;
};

}  // namespace vadm::ui
