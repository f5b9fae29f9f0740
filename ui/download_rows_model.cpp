#include "download_rows_model.hpp"

#include <QVariantMap>
#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vadm::ui {

struct DownloadRowsModel::Entry {
    DownloadRowData data;
    // Where the entry sits in slots_.
    std::size_t slot = 0;
};

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The roles whose values differ between two versions of the same row.
QList<int> changed_roles(const DownloadRowData& before, const DownloadRowData& after) {
    QList<int> roles;
    if (before.downloaded != after.downloaded) {
        roles.append(DownloadRowsModel::DownloadedRole);
    }
    if (before.file_name != after.file_name) {
        roles.append(DownloadRowsModel::FileNameRole);
    }
    if (before.id != after.id) {
        roles.append(DownloadRowsModel::IdRole);
    }
    if (before.percent != after.percent) {
        roles.append(DownloadRowsModel::PercentRole);
    }
    // Exact comparison on purpose: any other value is a change the row has to show.
    if (!(before.progress == after.progress)) {
        roles.append(DownloadRowsModel::ProgressRole);
    }
    if (before.speed != after.speed) {
        roles.append(DownloadRowsModel::SpeedRole);
    }
    if (before.status != after.status) {
        roles.append(DownloadRowsModel::StatusRole);
    }
    if (!roles.isEmpty()) {
        roles.append(DownloadRowsModel::RowRole);
    }
    return roles;
}

}  // namespace

DownloadRowsModel::DownloadRowsModel(QObject* parent) : QAbstractListModel(parent) {}

DownloadRowsModel::~DownloadRowsModel() = default;

int DownloadRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

int DownloadRowsModel::count() const {
    return static_cast<int>(slots_.size());
}

int DownloadRowsModel::row_of(const Entry& entry) const {
    return static_cast<int>(slots_.size() - 1 - entry.slot);
}

QVariant DownloadRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
        return {};
    }
    const DownloadRowData& row =
        slots_[slots_.size() - 1 - static_cast<std::size_t>(index.row())]->data;
    switch (role) {
        case DownloadedRole:
            return text(row.downloaded);
        case FileNameRole:
            return text(row.file_name);
        case IdRole:
            return text(row.id);
        case PercentRole:
            return text(row.percent);
        case ProgressRole:
            return QVariant(row.progress);
        case SpeedRole:
            return text(row.speed);
        case StatusRole:
            return text(row.status);
        case RowRole:
            return QVariantMap{{QStringLiteral("downloaded"), text(row.downloaded)},
                               {QStringLiteral("file_name"), text(row.file_name)},
                               {QStringLiteral("id"), text(row.id)},
                               {QStringLiteral("percent"), text(row.percent)},
                               {QStringLiteral("progress"), QVariant(row.progress)},
                               {QStringLiteral("speed"), text(row.speed)},
                               {QStringLiteral("status"), text(row.status)}};
        default:
            return {};
    }
}

QHash<int, QByteArray> DownloadRowsModel::roleNames() const {
    return {
        {DownloadedRole, "downloaded"},
        {FileNameRole, "file_name"},
        {IdRole, "id"},
        {PercentRole, "percent"},
        {ProgressRole, "progress"},
        {SpeedRole, "speed"},
        {StatusRole, "status"},
        {RowRole, "row"},
    };
}

std::vector<DownloadRowData> DownloadRowsModel::rows() const {
    std::vector<DownloadRowData> out;
    out.reserve(slots_.size());
    for (auto at = slots_.rbegin(); at != slots_.rend(); ++at) {
        out.push_back((*at)->data);
    }
    return out;
}

DownloadRowsModel::Entry* DownloadRowsModel::held(const std::string& id) const {
    const auto found = by_id_.find(id);
    return found == by_id_.end() ? nullptr : found->second.top;
}

void DownloadRowsModel::note_held(Entry& entry) {
    Held& held = by_id_[entry.data.id];
    ++held.copies;
    if (held.top == nullptr || held.top->slot < entry.slot) {
        held.top = &entry;
    }
}

void DownloadRowsModel::forget_held(const Entry& entry) {
    const auto found = by_id_.find(entry.data.id);
    if (found == by_id_.end()) {
        return;
    }
    Held& held = found->second;
    if (--held.copies == 0) {
        by_id_.erase(found);
        return;
    }
    if (held.top == &entry) {
        // Only where one id has several rows: the next one down becomes its top.
        held.top = nullptr;
        for (std::size_t slot = entry.slot; slot-- > 0;) {
            if (slots_[slot]->data.id == entry.data.id) {
                held.top = slots_[slot].get();
                break;
            }
        }
    }
}

void DownloadRowsModel::insert_rows(int at, std::vector<DownloadRowData> rows) {
    if (rows.empty()) {
        return;
    }
    const auto added = static_cast<int>(rows.size());
    // Model rows from `at` on are the slots below this one; the new rows go above them, the
    // first of them highest.
    const std::size_t from = slots_.size() - static_cast<std::size_t>(at);
    beginInsertRows(QModelIndex(), at, at + added - 1);
    std::vector<std::unique_ptr<Entry>> made;
    made.reserve(rows.size());
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        made.push_back(std::make_unique<Entry>(Entry{std::move(*row), 0}));
    }
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(from),
                  std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    for (std::size_t slot = from; slot < slots_.size(); ++slot) {
        slots_[slot]->slot = slot;
    }
    for (std::size_t slot = from; slot < from + rows.size(); ++slot) {
        note_held(*slots_[slot]);
    }
    endInsertRows();
}

void DownloadRowsModel::erase_rows(int first, int last) {
    const std::size_t low = slots_.size() - 1 - static_cast<std::size_t>(last);
    const std::size_t high = slots_.size() - 1 - static_cast<std::size_t>(first);
    beginRemoveRows(QModelIndex(), first, last);
    // From the top down: a top row that leaves hands its id to the next row down, which is
    // then either one of the rows still to go (and hands it on again) or one that stays.
    for (std::size_t slot = high + 1; slot-- > low;) {
        forget_held(*slots_[slot]);
    }
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(low),
                 slots_.begin() + static_cast<std::ptrdiff_t>(high + 1));
    for (std::size_t slot = low; slot < slots_.size(); ++slot) {
        slots_[slot]->slot = slot;
    }
    endRemoveRows();
}

void DownloadRowsModel::remove_entries(std::vector<const Entry*> entries) {
    std::vector<int> doomed;
    doomed.reserve(entries.size());
    for (const Entry* entry : entries) {
        doomed.push_back(row_of(*entry));
    }
    std::sort(doomed.begin(), doomed.end());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    // Top down, each run of neighbours at once; the rows below a removed run move up by it.
    // Removing near the top moves the fewest slots, as the top is the end of slots_.
    int gone = 0;
    for (std::size_t i = 0; i < doomed.size();) {
        std::size_t j = i;
        while (j + 1 < doomed.size() && doomed[j + 1] == doomed[j] + 1) {
            ++j;
        }
        erase_rows(doomed[i] - gone, doomed[j] - gone);
        gone += doomed[j] - doomed[i] + 1;
        i = j + 1;
    }
}

void DownloadRowsModel::update(Entry& entry, DownloadRowData next) {
    QList<int> roles = changed_roles(entry.data, next);
    if (roles.isEmpty()) {
        return;
    }
    entry.data = std::move(next);
    const QModelIndex at = index(row_of(entry));
    emit dataChanged(at, at, roles);
}

void DownloadRowsModel::reset_to(std::vector<DownloadRowData> rows) {
    beginResetModel();
    slots_.clear();
    by_id_.clear();
    slots_.reserve(rows.size());
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        slots_.push_back(std::make_unique<Entry>(Entry{std::move(*row), slots_.size()}));
        note_held(*slots_.back());
    }
    endResetModel();
}

void DownloadRowsModel::set_rows(std::vector<DownloadRowData> rows) {
    const int count_before = count();

    // How many rows of each id the new list holds; the topmost rows held of an id keep theirs.
    std::unordered_map<std::string_view, std::size_t> wanted;
    for (const DownloadRowData& row : rows) {
        ++wanted[row.id];
    }
    std::vector<Entry*> kept;
    std::vector<const Entry*> leaving;
    for (auto at = slots_.rbegin(); at != slots_.rend(); ++at) {
        Entry* entry = at->get();
        const auto found = wanted.find(entry->data.id);
        if (found != wanted.end() && found->second > 0) {
            --found->second;
            kept.push_back(entry);
        } else {
            leaving.push_back(entry);
        }
    }

    // The rows kept must come in the new list in the order they stand.
    std::size_t next = 0;
    for (const DownloadRowData& row : rows) {
        if (next < kept.size() && kept[next]->data.id == row.id) {
            ++next;
        }
    }
    if (next != kept.size()) {
        reset_to(std::move(rows));
        if (count() != count_before) {
            emit countChanged();
        }
        return;
    }

    remove_entries(std::move(leaving));
    next = 0;
    for (std::size_t i = 0; i < rows.size();) {
        if (next < kept.size() && kept[next]->data.id == rows[i].id) {
            update(*kept[next], std::move(rows[i]));
            ++next;
            ++i;
            continue;
        }
        // A run of new rows up to the next kept one, inserted at once.
        std::size_t end = i;
        while (end < rows.size() && !(next < kept.size() && kept[next]->data.id == rows[end].id)) {
            ++end;
        }
        std::vector<DownloadRowData> run(
            std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(i)),
            std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
        insert_rows(static_cast<int>(i), std::move(run));
        i = end;
    }
    if (count() != count_before) {
        emit countChanged();
    }
}

void DownloadRowsModel::apply_changes(const std::vector<std::string>& removed,
                                      std::vector<DownloadRowData> changed,
                                      std::vector<DownloadRowData> added) {
    const int count_before = count();

    std::vector<const Entry*> leaving;
    for (const std::string& id : removed) {
        const auto found = by_id_.find(id);
        if (found == by_id_.end()) {
            continue;
        }
        if (found->second.copies == 1) {
            leaving.push_back(found->second.top);
            continue;
        }
        for (const auto& entry : slots_) {
            if (entry->data.id == id) {
                leaving.push_back(entry.get());
            }
        }
    }
    remove_entries(std::move(leaving));

    for (DownloadRowData& row : changed) {
        if (Entry* entry = held(row.id)) {
            update(*entry, std::move(row));
        }
    }

    std::vector<DownloadRowData> fresh;
    std::unordered_set<std::string> taken;
    for (DownloadRowData& row : added) {
        if (Entry* entry = held(row.id)) {
            update(*entry, std::move(row));
        } else if (taken.insert(row.id).second) {
            fresh.push_back(std::move(row));
        }
    }
    insert_rows(0, std::move(fresh));

    if (count() != count_before) {
        emit countChanged();
    }
}

}  // namespace vadm::ui
