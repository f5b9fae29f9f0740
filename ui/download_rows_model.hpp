#pragma once

#include <QAbstractListModel>
#include <vector>

#include "download_row_data.hpp"

namespace vadm::ui {

// The download list as one persistent model. New rows are applied in place by index: a row
// whose values did not change reports nothing, and a changed row reports only the roles that
// changed, so the delegates keep their state and no animation restarts needlessly. Besides the
// seven values by name, `row` holds all seven at once and is reported with every change, so a
// delegate that takes the whole entry takes it once per change, not once per changed value.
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

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Makes the model hold exactly these rows, in this order.
    void set_rows(std::vector<DownloadRowData> rows);
    [[nodiscard]] const std::vector<DownloadRowData>& rows() const { return rows_; }
    [[nodiscard]] int count() const;

  signals:
    void countChanged();

  private:
    std::vector<DownloadRowData> rows_;
};

}  // namespace vadm::ui
