#include "download_rows_model.hpp"

#include <QVariantMap>
#include <algorithm>
#include <cstddef>
#include <utility>

namespace vadm::ui {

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

int DownloadRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

int DownloadRowsModel::count() const {
    return static_cast<int>(rows_.size());
}

QVariant DownloadRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
        return {};
    }
    const DownloadRowData& row = rows_[static_cast<std::size_t>(index.row())];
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

void DownloadRowsModel::set_rows(std::vector<DownloadRowData> rows) {
    const std::size_t kept = std::min(rows_.size(), rows.size());
    for (std::size_t i = 0; i < kept; ++i) {
        QList<int> roles = changed_roles(rows_[i], rows[i]);
        if (roles.isEmpty()) {
            continue;
        }
        rows_[i] = std::move(rows[i]);
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at, roles);
    }

    const int old_count = count();
    const int new_count = static_cast<int>(rows.size());
    if (new_count < old_count) {
        beginRemoveRows(QModelIndex(), new_count, old_count - 1);
        rows_.resize(rows.size());
        endRemoveRows();
        emit countChanged();
    } else if (new_count > old_count) {
        beginInsertRows(QModelIndex(), old_count, new_count - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin() + old_count),
                     std::make_move_iterator(rows.end()));
        endInsertRows();
        emit countChanged();
    }
}

}  // namespace vadm::ui
