// The facade the shell drives: property defaults and accessors, callback registration and
// raising, the close-request handler, the event-loop run and weak handles.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "main_window_fixture.hpp"

namespace vadm::ui::test {
namespace {

using Value = std::variant<std::string, std::int32_t, float, bool>;

// One property: its default, how the facade reads and writes it, and a value to store.
struct PropertyCase {
    // Name of the property in the component, also read back through QObject::property.
    const char* name;
    // Value the facade must report before any setter has run.
    Value fallback;
    std::function<Value(MainWindow&)> get;
    std::function<void(MainWindow&, const Value&)> set;
    // Value the test writes; each one differs from its fallback, so a setter that does nothing
    // shows up as a failure.
    Value other;
};

// Wraps a by-value getter and setter pair in type-erased closures; the setter throws
// std::bad_variant_access if given a Value that holds an alternative other than T.
template <class T>
PropertyCase property(const char* name, T fallback, T (MainWindow::*get)() const,
                      void (MainWindow::*set)(T), T other) {
    return {name, fallback, [get](MainWindow& w) { return Value((w.*get)()); },
            [set](MainWindow& w, const Value& v) { (w.*set)(std::get<T>(v)); }, other};
}

// Like property, but for string accessors whose setter takes a const reference, a signature that
// the template's by-value T setter cannot match.
PropertyCase text_property(const char* name, std::string fallback,
                           std::string (MainWindow::*get)() const,
                           void (MainWindow::*set)(const std::string&), std::string other) {
    return {name, std::move(fallback), [get](MainWindow& w) { return Value((w.*get)()); },
            [set](MainWindow& w, const Value& v) { (w.*set)(std::get<std::string>(v)); },
            std::move(other)};
}

std::vector<PropertyCase> all_properties() {
    using W = MainWindow;
    // Multi-byte UTF-8 text shared by status_text and prompt_description, to check that such text
    // survives the trip through the component.
    const std::string unicode = "\xC3\xA9t\xC3\xA9 \xE2\x86\x93 \xF0\x9F\x93\x82";
    // Includes edge values such as -5 and 2147483647, which the test expects to be stored
    // unchanged, and a new_url with surrounding spaces that must not be trimmed.
    return {
        text_property("selected_id", "", &W::get_selected_id, &W::set_selected_id, "dl-17"),
        text_property("percent_text", "No download selected", &W::get_percent_text,
                      &W::set_percent_text, "42.5%"),
        property<float>("progress", 0.0F, &W::get_progress, &W::set_progress, 0.375F),
        text_property("downloaded_text", "Downloaded: 0 B / 0 B", &W::get_downloaded_text,
                      &W::set_downloaded_text, "Downloaded: 1.00 KB / 2.00 KB"),
        text_property("speed_text", "Speed: 0 B/s", &W::get_speed_text, &W::set_speed_text,
                      "Speed: 1.20 MB/s"),
        text_property("status_text", "", &W::get_status_text, &W::set_status_text, unicode),
        text_property("log_text", "", &W::get_log_text, &W::set_log_text, "a\nb\n"),
        property<std::int32_t>("default_connections", 8, &W::get_default_connections,
                               &W::set_default_connections, 64),
        property<std::int32_t>("max_connections", 32, &W::get_max_connections,
                               &W::set_max_connections, -5),
        property<std::int32_t>("chunk_size_mb", 4, &W::get_chunk_size_mb, &W::set_chunk_size_mb,
                               2147483647),
        property<std::int32_t>("stall_timeout_secs", 20, &W::get_stall_timeout_secs,
                               &W::set_stall_timeout_secs, 3),
        property<std::int32_t>("retry_count", 5, &W::get_retry_count, &W::set_retry_count, 0),
        property<std::int32_t>("retry_delay_secs", 2, &W::get_retry_delay_secs,
                               &W::set_retry_delay_secs, 120),
        text_property("download_dir", "", &W::get_download_dir, &W::set_download_dir,
                      "/home/user/Downloads/VaDM"),
        property<bool>("prompt_visible", false, &W::get_prompt_visible, &W::set_prompt_visible,
                       true),
        text_property("prompt_id", "", &W::get_prompt_id, &W::set_prompt_id, "prompt-1"),
        text_property("prompt_url", "", &W::get_prompt_url, &W::set_prompt_url,
                      "https://example.test/a.zip"),
        text_property("prompt_file_name", "", &W::get_prompt_file_name, &W::set_prompt_file_name,
                      "a.zip"),
        text_property("prompt_file_size", "", &W::get_prompt_file_size, &W::set_prompt_file_size,
                      "10.00 MB"),
        text_property("prompt_save_as", "", &W::get_prompt_save_as, &W::set_prompt_save_as,
                      "b.zip"),
        text_property("prompt_category", "General", &W::get_prompt_category,
                      &W::set_prompt_category, "Videos"),
        text_property("prompt_folder", "", &W::get_prompt_folder, &W::set_prompt_folder,
                      "Programs"),
        text_property("prompt_description", "", &W::get_prompt_description,
                      &W::set_prompt_description, unicode),
        property<bool>("prompt_remember_path", false, &W::get_prompt_remember_path,
                       &W::set_prompt_remember_path, true),
        text_property("page", "downloads", &W::get_page, &W::set_page, "settings"),
        text_property("new_url", "", &W::get_new_url, &W::set_new_url, "  https://x.test  "),
        text_property("new_output_path", "", &W::get_new_output_path, &W::set_new_output_path,
                      "out.bin"),
        property<std::int32_t>("new_connections", 8, &W::get_new_connections,
                               &W::set_new_connections, 1),
        property<std::int32_t>("downloads_count", 0, &W::get_downloads_count,
                               &W::set_downloads_count, 3),
        property<std::int32_t>("paused_count", 0, &W::get_paused_count, &W::set_paused_count, 7),
        property<bool>("status_ok", true, &W::get_status_ok, &W::set_status_ok, false),
    };
}

// Renders a Value as text so comparisons and failure messages work for every alternative; strings
// get quotes so an empty one reads as two quotes, floats print with six decimals (0.375 as
// 0.375000), and bools print as 1 or 0.
std::string shown(const Value& v) {
    return std::visit(
        [](const auto& x) {
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>) {
                return '"' + x + '"';
            } else {
                return std::to_string(x);
            }
        },
        v);
}

// A property of the component read as the same kind of value as `like`.
Value as_value(const QVariant& read, const Value& like) {
    // The alternative held by like chooses the QVariant conversion, so a float property read from
    // the component is compared as a float and not as the variant's own type.
    return std::visit(
        [&read](const auto& x) -> Value {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return read.toString().toStdString();
            } else if constexpr (std::is_same_v<T, bool>) {
                return read.toBool();
            } else if constexpr (std::is_same_v<T, float>) {
                return read.toFloat();
            } else {
                return static_cast<std::int32_t>(read.toInt());
            }
        },
        like);
}

TEST_F(MainWindowTest, PropertiesHoldTheirDefaultsUntilSetAndThenTheValueSet) {
    const std::vector<PropertyCase> cases = all_properties();
    for (const PropertyCase& c : cases) {
        EXPECT_EQ(shown(c.get(window())), shown(c.fallback)) << c.name;
    }
    // Download rows are not in the property table, so they are checked on their own.
    EXPECT_TRUE(window().get_download_rows().empty());

    // Each setter changes only its own property, and the component sees the new value.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].set(window(), cases[i].other);
        EXPECT_EQ(shown(cases[i].get(window())), shown(cases[i].other));
        // Reads the root object's property of the same name, so the facade's name and the
        // declaration's must match; an undeclared property yields an invalid QVariant and stops
        // the test.
        const QVariant in_component = quick().property(cases[i].name);
        ASSERT_TRUE(in_component.isValid());
        EXPECT_EQ(shown(as_value(in_component, cases[i].other)), shown(cases[i].other));
        // Only later properties are checked against their defaults, because earlier ones have
        // already been set; a setter that writes another property's slot is caught when that slot
        // comes later in the table.
        for (std::size_t j = i + 1; j < cases.size(); ++j) {
            EXPECT_EQ(shown(cases[j].get(window())), shown(cases[j].fallback)) << cases[j].name;
        }
    }
}

TEST_F(MainWindowTest, SettersReachTheShownElements) {
    // Exercises the path from a setter to the visible text items, not just to the root property.
    window().set_status_text("Checking for updates...");
    window().set_log_text("First line");
    EXPECT_EQ(find("statusText")->property("text").toString().toStdString(),
              "Checking for updates...");
    EXPECT_EQ(find("logText")->property("text").toString().toStdString(), "First line");
}

// Records every raised callback as one line.
class CallbackTest : public MainWindowTest {
  protected:
    // Each handler formats its name and arguments into one line of log_, so a single comparison
    // checks which callbacks ran, in what order and with which values.
    void install_all() {
        auto rec = [this](std::string line) { log_.push_back(std::move(line)); };
        window().on_start_download([rec](const std::string& u, const std::string& o, int32_t c) {
            rec("start_download(" + u + "," + o + "," + std::to_string(c) + ")");
        });
        window().on_confirm_prompt([rec](const std::string& id, const std::string& u,
                                         const std::string& f, const std::string& c, bool r) {
            rec("confirm_prompt(" + id + "," + u + "," + f + "," + c + "," +
                (r ? "true" : "false") + ")");
        });
        window().on_cancel_prompt([rec] { rec("cancel_prompt()"); });
        window().on_prompt_later([rec](const std::string& id, const std::string& a,
                                       const std::string& b, const std::string& c) {
            rec("prompt_later(" + id + "," + a + "," + b + "," + c + ")");
        });
        window().on_browse_prompt_folder([rec] { rec("browse_prompt_folder()"); });
        window().on_add_category([rec] { rec("add_category()"); });
        // Builds handlers for the callbacks that take only an id; name is a string literal, so the
        // pointer held in the closure stays valid.
        auto id_handler = [rec](const char* name) {
            return [rec, name](const std::string& id) { rec(std::string(name) + "(" + id + ")"); };
        };
        window().on_pause_download(id_handler("pause_download"));
        window().on_resume_download(id_handler("resume_download"));
        window().on_cancel_download(id_handler("cancel_download"));
        window().on_pause_all([rec] { rec("pause_all()"); });
        window().on_resume_all([rec] { rec("resume_all()"); });
        window().on_cancel_incomplete([rec] { rec("cancel_incomplete()"); });
        window().on_clear_completed([rec] { rec("clear_completed()"); });
        window().on_open_file(id_handler("open_file"));
        window().on_open_folder(id_handler("open_folder"));
        window().on_remove_from_list(id_handler("remove_from_list"));
        window().on_save_settings([rec](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                                        int32_t f, const std::string& dir) {
            rec("save_settings(" + std::to_string(a) + "," + std::to_string(b) + "," +
                std::to_string(c) + "," + std::to_string(d) + "," + std::to_string(e) + "," +
                std::to_string(f) + "," + dir + ")");
        });
        window().on_download_selected(id_handler("download_selected"));
    }

    // Raises the component's signal as an element of the window would.
    void raise_all() {
        QQuickWindow& w = quick();
        auto s = [](const char* text) { return QString::fromUtf8(text); };
        // invokeMethod matches by name and argument types and returns false when nothing matches,
        // which fails the expectation and reports the name.
        auto call = [&](const char* name, auto... args) {
            EXPECT_TRUE(QMetaObject::invokeMethod(&w, name, args...)) << name;
        };
        // Argument order and types follow each signal's parameters; the expected lines in the test
        // below mirror these values one for one.
        call("start_download", Q_ARG(QString, s("https://a.test/f")), Q_ARG(QString, s("f.bin")),
             Q_ARG(int, 12));
        call("confirm_prompt", Q_ARG(QString, s("prompt-9")), Q_ARG(QString, s("u")),
             Q_ARG(QString, s("n")), Q_ARG(QString, s("Music")), Q_ARG(bool, true));
        call("cancel_prompt");
        call("prompt_later", Q_ARG(QString, s("prompt-9")), Q_ARG(QString, s("x")),
             Q_ARG(QString, s("y")), Q_ARG(QString, s("z")));
        call("browse_prompt_folder");
        call("add_category");
        call("pause_download", Q_ARG(QString, s("dl-1")));
        call("resume_download", Q_ARG(QString, s("dl-2")));
        call("cancel_download", Q_ARG(QString, s("dl-3")));
        call("pause_all");
        call("resume_all");
        call("cancel_incomplete");
        call("clear_completed");
        call("open_file", Q_ARG(QString, s("dl-4")));
        call("open_folder", Q_ARG(QString, s("dl-5")));
        call("remove_from_list", Q_ARG(QString, s("dl-6")));
        // The last argument carries non-ASCII UTF-8 bytes, to check that the folder text reaches
        // the handler intact.
        call("save_settings", Q_ARG(int, 8), Q_ARG(int, 32), Q_ARG(int, 4), Q_ARG(int, 20),
             Q_ARG(int, 5), Q_ARG(int, 2), Q_ARG(QString, s("/srv/d\xC3\xA9")));
        call("download_selected", Q_ARG(QString, s("dl-7")));
    }

    // Lines appended by the handlers, in call order.
    std::vector<std::string> log_;
};

TEST_F(CallbackTest, EveryCallbackReachesItsHandlerWithItsArguments) {
    install_all();
    // On the window's own thread invokeMethod calls directly, so every handler has run before
    // raise_all returns and log_ is complete.
    raise_all();
    const std::vector<std::string> expected = {
        "start_download(https://a.test/f,f.bin,12)",
        "confirm_prompt(prompt-9,u,n,Music,true)",
        "cancel_prompt()",
        "prompt_later(prompt-9,x,y,z)",
        "browse_prompt_folder()",
        "add_category()",
        "pause_download(dl-1)",
        "resume_download(dl-2)",
        "cancel_download(dl-3)",
        "pause_all()",
        "resume_all()",
        "cancel_incomplete()",
        "clear_completed()",
        "open_file(dl-4)",
        "open_folder(dl-5)",
        "remove_from_list(dl-6)",
        "save_settings(8,32,4,20,5,2,/srv/d\xC3\xA9)",
        "download_selected(dl-7)",
    };
    EXPECT_EQ(log_, expected);
}

TEST_F(CallbackTest, CallbacksWithoutHandlersAreDropped) {
    // Every signal is raised with nothing installed; nothing is logged, and the window stays
    // visible.
    raise_all();
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(quick().isVisible());
}

TEST_F(CallbackTest, ASecondHandlerReplacesTheFirst) {
    window().on_pause_all([this] { log_.emplace_back("first"); });
    // Registering again overwrites rather than appends, so only the later handler runs.
    window().on_pause_all([this] { log_.emplace_back("second"); });
    QMetaObject::invokeMethod(&quick(), "pause_all");
    EXPECT_EQ(log_, std::vector<std::string>{"second"});
}

TEST_F(CallbackTest, AHandlerMayReplaceItselfWhileItRuns) {
    // The first handler owns a capture that dies when it is replaced.
    auto note = std::make_shared<std::string>("first");
    window().on_resume_all([this, note] {
        window().on_resume_all([this] { log_.emplace_back("second"); });
        log_.push_back(*note);
    });
    // After this reset the running closure holds the only reference to note, and it reads the
    // string after replacing itself. The test therefore expects a running handler to stay alive
    // until it returns.
    note.reset();
    QMetaObject::invokeMethod(&quick(), "resume_all");
    // The second raise reaches the replacement that was installed during the first.
    QMetaObject::invokeMethod(&quick(), "resume_all");
    EXPECT_EQ(log_, (std::vector<std::string>{"first", "second"}));
}

TEST_F(CallbackTest, ConfirmFromTheFormCarriesThePromptIdOfThatMoment) {
    install_all();
    window().set_prompt_id("prompt-1");
    // forward_confirm is the component's own function and takes QVariant arguments; it receives no
    // prompt id, so the id in each logged line shows what prompt_id held at the call.
    auto confirm = [&](const char* file_name, bool remember) {
        EXPECT_TRUE(QMetaObject::invokeMethod(
            &quick(), "forward_confirm", Q_ARG(QVariant, QStringLiteral("https://b.test/x")),
            Q_ARG(QVariant, QString::fromUtf8(file_name)),
            Q_ARG(QVariant, QStringLiteral("Videos")), Q_ARG(QVariant, remember)));
    };
    confirm("x.iso", true);
    window().set_prompt_id("prompt-2");
    confirm("y.iso", false);
    const std::vector<std::string> expected = {
        "confirm_prompt(prompt-1,https://b.test/x,x.iso,Videos,true)",
        "confirm_prompt(prompt-2,https://b.test/x,y.iso,Videos,false)",
    };
    EXPECT_EQ(log_, expected);
}

TEST_F(CallbackTest, AHandlerMaySetPropertiesOfTheWindowThatRaisedIt) {
    // The window stores the handler, so a strong capture would make the window keep itself alive;
    // the weak handle is locked only for the duration of the call.
    std::weak_ptr<MainWindow> weak = window_;
    window().on_cancel_prompt([weak] {
        if (auto w = weak.lock()) {
            w->set_prompt_visible(false);
            w->set_status_text("Download cancelled.");
        }
    });
    window().set_prompt_visible(true);
    QMetaObject::invokeMethod(&quick(), "cancel_prompt");
    EXPECT_FALSE(window().get_prompt_visible());
    EXPECT_EQ(window().get_status_text(), "Download cancelled.");
}

// --- window() -----------------------------------------------------------------------------

TEST_F(MainWindowTest, CloseRequestsFollowTheHandlersAnswer) {
    PlatformWindow& platform = window().window();
    EXPECT_TRUE(platform.is_visible());

    // Without a handler a close hides the window, which can be shown again. The toolkit's own
    // close never goes through, so the window is not torn down.
    EXPECT_FALSE(quick().close());
    EXPECT_FALSE(platform.is_visible());
    platform.show();
    EXPECT_TRUE(platform.is_visible());

    int asked = 0;
    // KeepWindowShown overrides the default hide, and the handler is asked once per close.
    platform.on_close_requested([&] {
        ++asked;
        return CloseRequestResponse::KeepWindowShown;
    });
    quick().close();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(platform.is_visible());

    // A second handler replaces the first; the counter shows that this handler, not the default,
    // decided to hide.
    platform.on_close_requested([&] {
        ++asked;
        return CloseRequestResponse::HideWindow;
    });
    quick().close();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(platform.is_visible());

    // The handler the shell installs hides the window itself and answers "keep shown".
    platform.show();
    std::weak_ptr<MainWindow> weak = window_;
    platform.on_close_requested([weak] {
        if (auto w = weak.lock()) {
            w->window().hide();
        }
        return CloseRequestResponse::KeepWindowShown;
    });
    quick().close();
    EXPECT_FALSE(platform.is_visible());
    platform.show();
    // Waiting for exposure before sampling makes sure a frame has been drawn at the new showing.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&quick()));
    // The window is still whole: it draws again after being shown.
    EXPECT_TRUE(near(pixel(quick(), QPoint(600, 20)), QColor("#0F1620")));
}

TEST_F(MainWindowTest, RunEndsWhenTheWindowIsHiddenByItsCloseHandler) {
    std::weak_ptr<MainWindow> weak = window_;
    window().window().on_close_requested([weak] {
        if (auto w = weak.lock()) {
            w->window().hide();
        }
        return CloseRequestResponse::KeepWindowShown;
    });
    bool timed_out = false;
    // The close is posted so it runs inside run()'s loop; parenting the timer to the window ties
    // the timer to that window.
    QTimer::singleShot(50, &quick(), [this] { quick().close(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If run() never returns, the watchdog ends the loop after ten seconds and flags the failure
    // instead of hanging the test binary.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timed_out = true;
        QCoreApplication::quit();
    });
    watchdog.start(10000);
    // Expected to return once the close handler has hidden the window, even though the handler
    // answered KeepWindowShown.
    window().window().run();
    EXPECT_FALSE(timed_out);
    EXPECT_FALSE(window().window().is_visible());
}

TEST_F(MainWindowTest, RequestRedrawSchedulesAFrame) {
    int frames = 0;
    // Either signal counts as a frame, so the test does not depend on which one the rendering path
    // emits.
    QObject::connect(&quick(), &QQuickWindow::frameSwapped, &quick(), [&] { ++frames; });
    QObject::connect(&quick(), &QQuickWindow::afterRendering, &quick(), [&] { ++frames; });
    window().window().request_redraw();
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames > 0; }, 5000));
}

// Runs without the fixture, so the test alone decides when its strong handle is released.
TEST(MainWindowLifetime, WeakHandlesExpireWithTheStrongOne) {
    Result<std::shared_ptr<MainWindow>> created = MainWindow::create();
    ASSERT_TRUE(created.ok()) << created.error().report();
    std::shared_ptr<MainWindow> strong = std::move(created).value();
    std::weak_ptr<MainWindow> weak = strong;
    // QPointer turns null when the QQuickWindow is destroyed, which shows that the platform window
    // dies with the last strong handle.
    QPointer<QQuickWindow> platform = &strong->window().quick_window();
    strong->window().show();

    // A closure posted with a weak handle does nothing once the window is gone.
    int ran = 0;
    // Queued, so the closure runs only at processEvents below, after the strong handle is gone and
    // lock() yields null.
    QMetaObject::invokeMethod(
        qApp,
        [weak, &ran] {
            if (auto w = weak.lock()) {
                w->set_status_text("late");
                ++ran;
            }
        },
        Qt::QueuedConnection);
    strong.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(platform.isNull());
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

TEST(MainWindowLifetime, TwoWindowsAreIndependent) {
    Result<std::shared_ptr<MainWindow>> a = MainWindow::create();
    Result<std::shared_ptr<MainWindow>> b = MainWindow::create();
    ASSERT_TRUE(a.ok() && b.ok());
    a.value()->set_status_text("a");
    // Rows and status are written only to a, so any state shared between instances would show up
    // in b's values.
    a.value()->set_download_rows(
        {DownloadRowData{"1 B / 2 B", "f", "dl-1", "50.0%", 0.5F, "0 B/s", "Running"}});
    EXPECT_EQ(b.value()->get_status_text(), "");
    EXPECT_TRUE(b.value()->get_download_rows().empty());
    EXPECT_EQ(a.value()->get_download_rows().size(), 1U);
}

}  // namespace
}  // namespace vadm::ui::test
