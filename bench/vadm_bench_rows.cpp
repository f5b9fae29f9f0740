// The download list of the real window with many rows, on the offscreen platform: what it
// costs the UI thread to take a list in which the running rows moved on, whether a change of
// one row touches any other row, and how long a frame takes while the list is scrolled.
//
//   vadm_bench_rows [rows] [running]      default 1000 rows, 50 of them running
//
// A frame is timed as a full rendering of the window (grabWindow with the software scene
// graph, or whatever QT_QUICK_BACKEND names), which is an upper bound of a frame on screen.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "ui/download_row_data.hpp"
#include "ui/main_window.hpp"
#include "ui/platform_window.hpp"

namespace {

using vadm::ui::DownloadRowData;

DownloadRowData make_row(int index, bool running, int tick) {
    const float progress = running ? static_cast<float>((index * 7 + tick) % 1000) / 1000.0F : 1.0F;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.1f%%", progress * 100);
    return DownloadRowData{std::to_string(tick) + " MB / 100.00 MB",
                           "file-" + std::to_string(index) + ".bin",
                           "dl-" + std::to_string(index),
                           percent,
                           progress,
                           running ? std::to_string(100 + tick % 50) + " KB/s" : "0 B/s",
                           running ? "Running" : "Completed"};
}

std::vector<DownloadRowData> make_rows(int count, int running, int tick) {
    std::vector<DownloadRowData> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        rows.push_back(make_row(i, i < running, tick));
    }
    return rows;
}

void collect(QQuickItem* at, const char* name, std::vector<QQuickItem*>& found) {
    if (at->objectName() == QLatin1String(name)) {
        found.push_back(at);
    }
    for (QQuickItem* child : at->childItems()) {
        collect(child, name, found);
    }
}

QQuickItem* first(QQuickItem* root, const char* name) {
    std::vector<QQuickItem*> found;
    collect(root, name, found);
    return found.empty() ? nullptr : found.front();
}

struct Spread {
    double mean = 0;
    double p99 = 0;
    double max = 0;
};

Spread spread(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const double sum = std::accumulate(values.begin(), values.end(), 0.0);
    return {sum / static_cast<double>(values.size()),
            values[static_cast<std::size_t>(0.99 * static_cast<double>(values.size() - 1))],
            values.back()};
}

double milliseconds(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", "software");
    }
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int running = argc > 2 ? std::clamp(std::atoi(argv[2]), 0, count) : 50;

    auto created = vadm::ui::MainWindow::create();
    if (!created) {
        std::fprintf(stderr, "Error: %s\n", created.error().report().c_str());
        return 1;
    }
    std::shared_ptr<vadm::ui::MainWindow> window = std::move(created).value();
    QQuickWindow& quick = window->window().quick_window();
    window->window().show();
    const auto settle = [] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    const double first_list = milliseconds([&] {
        window->set_download_rows(make_rows(count, running, 0));
        settle();
        static_cast<void>(quick.grabWindow());
    });

    std::vector<QQuickItem*> rows;
    collect(quick.contentItem(), "downloadRow", rows);

    // A list event: every running row moved on, as the shell applies one every 600 ms per
    // running download.
    std::vector<double> list_costs;
    std::vector<double> list_frames;
    for (int tick = 1; tick <= 100; ++tick) {
        list_costs.push_back(milliseconds([&] {
            window->set_download_rows(make_rows(count, running, tick));
            settle();
        }));
        list_frames.push_back(milliseconds([&] { static_cast<void>(quick.grabWindow()); }));
    }

    // One row moves on: how many rows take a new record, and are the row items the same?
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QQuickItem* row : rows) {
        spies.push_back(std::make_unique<QSignalSpy>(row, SIGNAL(recordChanged())));
    }
    std::vector<DownloadRowData> one = make_rows(count, running, 100);
    // The second row: in view, so it has a row item.
    DownloadRowData& moved = one[1];
    moved.progress = moved.progress / 2;
    moved.percent = "moved";
    const double one_cost = milliseconds([&] {
        window->set_download_rows(one);
        settle();
    });
    const auto replaced =
        std::count_if(spies.begin(), spies.end(), [](const auto& spy) { return spy->count() > 0; });
    std::vector<QQuickItem*> after;
    collect(quick.contentItem(), "downloadRow", after);

    // Scrolling: the list moves 40 px a frame from the top to the end and back.
    QQuickItem* list = first(quick.contentItem(), "listView");
    auto* flickable =
        list == nullptr ? nullptr : list->property("contentItem").value<QQuickItem*>();
    std::vector<double> scroll_frames;
    if (flickable != nullptr) {
        const double end = flickable->property("contentHeight").toDouble() - flickable->height();
        for (int pass = 0; pass < 2; ++pass) {
            for (double y = 0; y <= end; y += 40) {
                flickable->setProperty("contentY", pass == 0 ? y : end - y);
                scroll_frames.push_back(
                    milliseconds([&] { static_cast<void>(quick.grabWindow()); }));
            }
        }
    }

    const Spread costs = spread(list_costs);
    const Spread frames = spread(list_frames);
    const Spread scrolling = spread(scroll_frames);
    std::printf("rows %d, running %d, row items %zu\n", count, running, rows.size());
    std::printf("first list: %.1f ms\n", first_list);
    std::printf("list event with %d rows moved on: mean %.2f ms, p99 %.2f ms, max %.2f ms\n",
                running, costs.mean, costs.p99, costs.max);
    std::printf("frame after a list event: mean %.2f ms, p99 %.2f ms, max %.2f ms\n", frames.mean,
                frames.p99, frames.max);
    std::printf("one row moved on: %.2f ms; rows that took a new record: %td; row items kept: %s\n",
                one_cost, replaced, after == rows ? "all" : "no");
    std::printf("scroll frames (%zu): mean %.2f ms, p99 %.2f ms, max %.2f ms\n",
                scroll_frames.size(), scrolling.mean, scrolling.p99, scrolling.max);
    return 0;
}
