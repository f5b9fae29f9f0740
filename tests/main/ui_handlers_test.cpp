// The eighteen callback handlers on the real window: each callback raised as the window's
// elements raise it, the commands read from a real command channel.
#include "main/ui_handlers.hpp"

#include <QMetaObject>
#include <QString>
#include <iostream>
#include <sstream>

#include "bridge_fixture.hpp"
#include "main/ui_events.hpp"
#include "support/temp_dir.hpp"

namespace vadm::test {
namespace {

// UTF-8 text to QString, for Q_ARG arguments.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The id of a command that carries one, or nothing.
std::optional<std::string> id_of(const ManagerCommand& command) {
    // The requires-expression picks, for each command alternative at compile time, whether it has
    // an id member to return.
    return std::visit(
        [](const auto& c) -> std::optional<std::string> {
            if constexpr (requires { c.id; }) {
                return c.id;
            } else {
                return std::nullopt;
            }
        },
        command);
}

// Standard output while it lives.
class CapturedStdout {
  public:
    // Redirects std::cout into the string stream and puts the old buffer back on destruction.
    // Copying is deleted so that no two objects restore the same buffer.
    CapturedStdout() : saved_(std::cout.rdbuf(captured_.rdbuf())) {}
    ~CapturedStdout() { std::cout.rdbuf(saved_); }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    std::string text() const { return captured_.str(); }

  private:
    std::ostringstream captured_;
    std::streambuf* saved_;
};

class UiHandlerTest : public BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // Handlers are registered only when the fixture made a window, and after the base setup
        // that creates it.
        if (window_) {
            register_ui_handlers(window_, sender_, cache_, prompts_);
        }
    }

    // Raises a callback of the component as its elements do.
    template <class... Args>
    void raise(const char* name, Args... args) {
        // invokeMethod calls the component's callback by name. It returns false when no method of
        // that name takes these argument types, which fails the expectation with the name.
        EXPECT_TRUE(QMetaObject::invokeMethod(&quick(), name, args...)) << name;
    }

    void start(const std::string& url, const std::string& output, int connections) {
        raise("start_download", Q_ARG(QString, q(url)), Q_ARG(QString, q(output)),
              Q_ARG(int, connections));
    }
    void confirm(const std::string& prompt_id, const std::string& url,
                 const std::string& file_name) {
        // The category "Music" and the remember flag true are fixed. No test here expects them to
        // show up in a sent command.
        raise("confirm_prompt", Q_ARG(QString, q(prompt_id)), Q_ARG(QString, q(url)),
              Q_ARG(QString, q(file_name)), Q_ARG(QString, q("Music")), Q_ARG(bool, true));
    }
    void save(std::array<int, 6> values, const std::string& folder) {
        raise("save_settings", Q_ARG(int, values[0]), Q_ARG(int, values[1]), Q_ARG(int, values[2]),
              Q_ARG(int, values[3]), Q_ARG(int, values[4]), Q_ARG(int, values[5]),
              Q_ARG(QString, q(folder)));
    }

    // A browser prompt as the manager sends it, applied to the window.
    void prompt_arrives(const std::string& prompt_id, std::optional<std::string> filename,
                        std::optional<std::string> suggested) {
        // Goes through apply_ui_events, so the pending map and the form are filled the way a real
        // prompt fills them. The stored URL, 3 connections and the cookie are what a confirm is
        // expected to send.
        apply_ui_events(
            {ui_event::BrowserPrompt{
                prompt_id, "https://files.test/real", filename, suggested, 3, {{"Cookie", "s=1"}}}},
            weak(), cache_, prompts_);
    }

    // A pending request put straight into the map, as no form shows it.
    static PendingPrompt waiting(std::string filename) {
        // This entry goes straight into the map, so the form keeps showing whatever prompt it
        // showed.
        return PendingPrompt{"https://files.test/other", std::move(filename), std::nullopt, 2, {}};
    }

    // The one command sent since the last call.
    template <class Command>
    Command only_sent() {
        std::vector<ManagerCommand> commands = sent();
        if (commands.size() != 1 || !std::holds_alternative<Command>(commands.front())) {
            // On a mismatch the test records a failure and returns a default command, so the
            // remaining expectations still run.
            ADD_FAILURE() << "expected exactly one command of the kind asked for, got "
                          << commands.size() << " commands";
            return Command{};
        }
        return std::get<Command>(std::move(commands.front()));
    }
};

TEST_F(UiHandlerTest, RowAndBulkActionsSendTheirCommandWithTheIdAsGiven) {
    struct Case {
        const char* callback;
        std::optional<std::string> id;
        std::size_t variant;
    };
    // The numbers are the alternatives' indexes in ManagerCommand. Ids reach the command
    // untouched, including spaces, an empty id and non-ASCII bytes.
    const std::vector<Case> cases = {
        {"pause_download", " dl-1 ", 2},      {"resume_download", "dl-2", 3},
        {"cancel_download", "", 4},           {"pause_all", std::nullopt, 5},
        {"resume_all", std::nullopt, 6},      {"cancel_incomplete", std::nullopt, 7},
        {"clear_completed", std::nullopt, 8}, {"open_file", "dl-\xC3\xA9", 9},
        {"open_folder", "dl-5", 10},          {"remove_from_list", "dl-6", 11},
    };
    for (const Case& c : cases) {
        if (c.id) {
            raise(c.callback, Q_ARG(QString, q(*c.id)));
        } else {
            raise(c.callback);
        }
    }
    const std::vector<ManagerCommand> commands = sent();
    ASSERT_EQ(commands.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].callback);
        EXPECT_EQ(commands[i].index(), cases[i].variant);
        EXPECT_EQ(id_of(commands[i]), cases[i].id);
    }
    // Row and bulk actions send a command without touching the status line.
    EXPECT_EQ(window().get_status_text(), "");
}

TEST_F(UiHandlerTest, StartSendsTheUrlAsTypedTheTrimmedOutputPathAndTheConnections) {
    struct Case {
        std::string url;
        std::string output;
        int connections;
        std::optional<std::string> output_path;
    };
    // The URL is sent as typed. The output path is trimmed, including an em space, and becomes
    // absent when nothing is left. Connections are widened to 64 bits. A start from the form sends
    // no headers.
    const std::vector<Case> cases = {
        {"https://a.test/f.iso", "f.iso", 8, "f.iso"},
        {"  https://a.test/f.iso \n", "   ", 1, std::nullopt},  // the manager trims the URL
        {"https://a.test/g", "", 64, std::nullopt},
        {"https://a.test/h", "\xE2\x80\x83sub/h.bin\t", 12, "sub/h.bin"},
    };
    window().set_new_url("kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        start(c.url, c.output, c.connections);
        const auto command = only_sent<command::StartDownload>();
        EXPECT_EQ(command.url, c.url);
        EXPECT_EQ(command.output_path, c.output_path);
        EXPECT_EQ(command.connections, static_cast<std::uint64_t>(c.connections));
        EXPECT_FALSE(command.request_headers.has_value());
    }
    EXPECT_EQ(window().get_status_text(), "");
    // Starting does not clear the URL field.
    EXPECT_EQ(window().get_new_url(), "kept");
}

TEST_F(UiHandlerTest, ConfirmStartsThePendingRequestWithItsHeadersAndTheChosenName) {
    struct Case {
        std::optional<std::string> filename;
        std::optional<std::string> suggested;
        std::string save_as;
        std::optional<std::string> output_path;
    };
    // The URL, connections and headers come from the pending entry, and the form's URL is ignored.
    // Save-as is trimmed, and an empty value falls back to the suggested name, never to the
    // filename.
    const std::vector<Case> cases = {
        {"name.zip", "suggested.zip", " chosen.zip ", "chosen.zip"},
        {"name.zip", "suggested.zip", "", "suggested.zip"},  // the save-as field emptied
        {"name.zip", "suggested.zip", " \t", "suggested.zip"},
        {"name.zip", std::nullopt, "", std::nullopt},  // the entry's filename is not used
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.save_as);
        prompt_arrives("prompt-7", c.filename, c.suggested);
        window().set_status_text("");
        confirm("prompt-7", "https://form.test/ignored", c.save_as);

        const auto command = only_sent<command::StartDownload>();
        EXPECT_EQ(command.url, "https://files.test/real");
        EXPECT_EQ(command.output_path, c.output_path);
        EXPECT_EQ(command.connections, 3U);
        EXPECT_EQ(command.request_headers, (RequestHeaders{{"Cookie", "s=1"}}));
        EXPECT_FALSE(prompts_->find("prompt-7").has_value());
        EXPECT_FALSE(window().get_prompt_visible());
        EXPECT_EQ(window().get_status_text(), "Starting confirmed download.");
    }
}

TEST_F(UiHandlerTest, ConfirmForAPromptAlreadyGoneSendsWhatTheFormShows) {
    prompt_arrives("prompt-1", "a.zip", std::nullopt);
    confirm("prompt-1", "https://files.test/real", "");
    // The first confirm consumed the entry. Its command is discarded.
    static_cast<void>(sent());

    window().set_prompt_visible(true);
    // With no entry left, the form's URL goes out untrimmed and the name trimmed, with no
    // connections or headers. The status reads "Starting download." instead of the confirmed
    // wording.
    confirm("prompt-1", "  https://form.test/x  ", " b.zip ");
    const auto command = only_sent<command::StartDownload>();
    EXPECT_EQ(command.url, "  https://form.test/x  ");
    EXPECT_EQ(command.output_path, "b.zip");
    EXPECT_FALSE(command.connections.has_value());
    EXPECT_FALSE(command.request_headers.has_value());
    EXPECT_FALSE(window().get_prompt_visible());
    EXPECT_EQ(window().get_status_text(), "Starting download.");
}

TEST_F(UiHandlerTest, ConfirmWithAnEmptyIdTakesTheEntryUnderTheEmptyId) {
    // An empty prompt id is an ordinary key. Confirm takes the entry stored under it and leaves
    // the others.
    prompts_->insert("prompt-2", waiting("b.zip"));  // an entry the form does not show
    prompt_arrives("", "a.zip", std::nullopt);
    confirm("", "https://form.test/x", "");
    const auto command = only_sent<command::StartDownload>();
    EXPECT_EQ(command.url, "https://files.test/real");
    EXPECT_FALSE(prompts_->find("").has_value());
    EXPECT_TRUE(prompts_->find("prompt-2").has_value());
}

TEST_F(UiHandlerTest, ConfirmSendsEvenWhenTheWindowIsGone) {
    prompt_arrives("prompt-3", std::nullopt, "s.iso");
    const std::weak_ptr<ui::MainWindow> gone = weak();
    window_.reset();
    ASSERT_TRUE(gone.expired());
    // Called directly with an expired handle. The command is still sent from the entry and the
    // entry is removed.
    on_confirm_prompt(*prompts_, sender_, gone, "prompt-3", "u", "", "General", false);
    const auto command = only_sent<command::StartDownload>();
    EXPECT_EQ(command.output_path, "s.iso");
    EXPECT_EQ(prompts_->size(), 0U);
}

TEST_F(UiHandlerTest, ConfirmStillReportsTheStartWhenTheManagerIsGone) {
    prompt_arrives("prompt-4", "a.zip", std::nullopt);
    {
        auto [sender, receiver] = rt::make_channel<ManagerCommand>();
        // Registering again with a channel whose receiver is then dropped makes every send fail.
        register_ui_handlers(window_, sender, cache_, prompts_);
    }  // both ends but the handlers' copies are gone: every send fails
    confirm("prompt-4", "u", "");
    // A failed send still updates the status, hides the form and removes the entry.
    EXPECT_EQ(window().get_status_text(), "Starting confirmed download.");
    EXPECT_FALSE(window().get_prompt_visible());
    EXPECT_EQ(prompts_->size(), 0U);
}

TEST_F(UiHandlerTest, CancelDropsTheShownPromptAndHidesTheForm) {
    prompts_->insert("prompt-1", waiting("a.zip"));  // an entry the form does not show
    prompt_arrives("prompt-2", "b.zip", std::nullopt);
    // Cancel removes only the entry for the id the form shows, and sends nothing.
    raise("cancel_prompt");
    EXPECT_TRUE(prompts_->find("prompt-1").has_value());
    EXPECT_FALSE(prompts_->find("prompt-2").has_value());
    EXPECT_FALSE(window().get_prompt_visible());
    EXPECT_EQ(window().get_status_text(), "Download prompt cancelled.");
    EXPECT_TRUE(sent().empty());
}

TEST_F(UiHandlerTest, CancelWithoutAPromptIdRemovesNothing) {
    prompt_arrives("prompt-1", "b.zip", std::nullopt);
    prompts_->insert("", waiting("a.zip"));
    window().set_prompt_id("");
    raise("cancel_prompt");
    // With the form's id empty, cancel removes nothing, not even the entry stored under the empty
    // id. It still hides the form and sets the status.
    EXPECT_EQ(prompts_->size(), 2U);
    EXPECT_FALSE(window().get_prompt_visible());
    EXPECT_EQ(window().get_status_text(), "Download prompt cancelled.");
}

TEST_F(UiHandlerTest, CancelDoesNothingOnceTheWindowIsGone) {
    prompt_arrives("prompt-1", "a.zip", std::nullopt);
    const std::weak_ptr<ui::MainWindow> gone = weak();
    window_.reset();
    // Cancel takes its id from the window, so once the window is gone nothing is removed.
    on_cancel_prompt(gone, *prompts_);
    EXPECT_TRUE(prompts_->find("prompt-1").has_value());
}

TEST_F(UiHandlerTest, LaterDropsTheRequestItIsGivenWithoutACommand) {
    prompts_->insert("prompt-1", waiting("a.zip"));
    prompts_->insert("prompt-2", waiting("b.zip"));
    prompt_arrives("", "c.zip", std::nullopt);
    // Later removes the id it is passed, not the one the form shows. It hides the form and sends
    // no command.
    raise("prompt_later", Q_ARG(QString, q("prompt-1")), Q_ARG(QString, q("u")),
          Q_ARG(QString, q("f")), Q_ARG(QString, q("General")));
    EXPECT_FALSE(prompts_->find("prompt-1").has_value());
    EXPECT_TRUE(prompts_->find("prompt-2").has_value());
    EXPECT_FALSE(window().get_prompt_visible());
    EXPECT_EQ(window().get_status_text(), "Download Later is not implemented yet.");

    raise("prompt_later", Q_ARG(QString, q("")), Q_ARG(QString, q("")), Q_ARG(QString, q("")),
          Q_ARG(QString, q("")));
    EXPECT_FALSE(prompts_->find("").has_value());
    EXPECT_TRUE(sent().empty());

    const std::weak_ptr<ui::MainWindow> gone = weak();
    window_.reset();
    // Without a window, later still removes the entry.
    on_prompt_later(*prompts_, gone, "prompt-2", "", "", "");
    EXPECT_EQ(prompts_->size(), 0U);
}

TEST_F(UiHandlerTest, ANewerPromptLeavesOnlyItselfToConfirmOrCancel) {
    prompt_arrives("prompt-1", "a.zip", std::nullopt);
    prompt_arrives("prompt-2", "b.zip", std::nullopt);
    // The newer prompt evicted the older one's entry.
    EXPECT_FALSE(prompts_->find("prompt-1").has_value());

    // The replaced form's id finds nothing: what the form shows is sent, without headers.
    confirm("prompt-1", "https://form.test/old", "a.zip");
    EXPECT_EQ(only_sent<command::StartDownload>().request_headers, std::nullopt);
    EXPECT_EQ(prompts_->size(), 1U);

    prompt_arrives("prompt-3", "c.zip", std::nullopt);
    confirm("prompt-3", "https://form.test/ignored", "");
    const auto command = only_sent<command::StartDownload>();
    EXPECT_EQ(command.url, "https://files.test/real");
    EXPECT_EQ(command.request_headers, (RequestHeaders{{"Cookie", "s=1"}}));
    EXPECT_EQ(prompts_->size(), 0U);

    prompt_arrives("prompt-4", "d.zip", std::nullopt);
    prompt_arrives("prompt-5", "e.zip", std::nullopt);
    // prompt-5 replaced prompt-4, so cancelling prompt-5 leaves the map empty.
    raise("cancel_prompt");
    EXPECT_EQ(prompts_->size(), 0U);
}

TEST_F(UiHandlerTest, FolderAndCategoryButtonsOnlyExplain) {
    // These two buttons only set an explanation in the status line and send nothing.
    raise("browse_prompt_folder");
    EXPECT_EQ(window().get_status_text(),
              "Folder browsing from popup is not implemented yet. Type a relative path manually.");
    raise("add_category");
    EXPECT_EQ(window().get_status_text(), "Custom categories will be added in the next upgrade.");
    EXPECT_TRUE(sent().empty());
}

TEST_F(UiHandlerTest, SaveSettingsAppliesTheLowerLimitsAndTheDefaultFolder) {
    TempDir home;
    // HOME points at a temporary folder and XDG_CONFIG_HOME is unset, so the default folder
    // resolves to HOME/Downloads/VaDM.
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
    const std::string default_dir = (home / "Downloads" / "VaDM").string();

    struct Case {
        std::array<int, 6> values;
        std::string folder;
        Config expected;
    };
    // Each value is raised to a floor of 1, except the stall timeout, whose floor is 3. The max is
    // not raised to meet the default connections. A folder of only whitespace, including an
    // ideographic space, becomes the default, while any other folder is kept untrimmed.
    const std::vector<Case> cases = {
        {{8, 32, 4, 20, 5, 2}, "/srv/dl", {8, 32, 4, 20, 5, 2, "/srv/dl"}},
        {{0, 0, 0, 0, 0, 0}, "", {1, 1, 1, 3, 1, 1, default_dir}},
        {{4, 8, 2, 2, 0, 3}, "x", {4, 8, 2, 3, 1, 3, "x"}},  // retry 0 and stall 2
        {{4, 8, 2, 1, 1, 1}, "x", {4, 8, 2, 3, 1, 1, "x"}},
        {{4, 8, 2, 3, 1, 1}, "x", {4, 8, 2, 3, 1, 1, "x"}},
        {{10, 2, 1, 4, 1, 1}, "   ", {10, 2, 1, 4, 1, 1, default_dir}},  // max not raised here
        {{1, 1, 1, 3, 1, 1}, "\xE3\x80\x80\t", {1, 1, 1, 3, 1, 1, default_dir}},
        {{64, 2147483647, 64, 600, 100, 600},
         " /srv/x ",
         {64, 2147483647, 64, 600, 100, 600, " /srv/x "}},         // kept untrimmed
        {{-3, -1, -7, -2, -9, -4}, "x", {1, 1, 1, 3, 1, 1, "x"}},  // never below the limits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.values[0]) + "," + std::to_string(c.values[3]) + " '" +
                     c.folder + "'");
        save(c.values, c.folder);
        EXPECT_EQ(only_sent<command::SaveSettings>().settings, c.expected);
    }
    EXPECT_EQ(window().get_status_text(), "");
}

TEST_F(UiHandlerTest, SelectingARowFillsTheStripFromTheCacheAndNamesItOnStandardOutput) {
    apply_ui_events({ui_event::DownloadList{
                        {make_record("dl-1", "/d/a", DownloadStatus::Paused, 1, 4, 0.0),
                         make_record("dl-2", "/d/b", DownloadStatus::Running, 3, 4, 2048.0)}}},
                    weak(), cache_, prompts_);
    ASSERT_EQ(window().get_selected_id(), "");

    CapturedStdout out;
    // The strip is filled from the cached dl-2: 3/4 gives 75.0%, and 2048 B/s shows 2.00 KB/s.
    raise("download_selected", Q_ARG(QString, q("dl-2")));
    EXPECT_EQ(window().get_progress(), 0.75F);
    EXPECT_EQ(window().get_percent_text(), "75.0%");
    EXPECT_EQ(window().get_downloaded_text(), "Downloaded: 3 B / 4 B");
    EXPECT_EQ(window().get_speed_text(), "Speed: 2.00 KB/s");
    EXPECT_EQ(window().get_selected_id(), "");  // the window's own business

    window().set_percent_text("kept");
    // An id missing from the cache leaves the strip as it was. The line is still written to
    // standard output.
    raise("download_selected", Q_ARG(QString, q("dl-9")));
    EXPECT_EQ(window().get_percent_text(), "kept");
    EXPECT_EQ(window().get_progress(), 0.75F);
    EXPECT_EQ(out.text(), "Selected download: dl-2\nSelected download: dl-9\n");
    EXPECT_TRUE(sent().empty());
}

TEST_F(UiHandlerTest, SelectingWithTheWindowGoneStillWritesTheLine) {
    apply_ui_events(
        {ui_event::DownloadList{{make_record("dl-1", "/d/a", DownloadStatus::Paused, 1, 4, 0.0)}}},
        weak(), cache_, prompts_);
    const std::weak_ptr<ui::MainWindow> gone = weak();
    window_.reset();
    CapturedStdout out;
    // The standard-output line does not depend on the window.
    on_download_selected(gone, *cache_, "dl-1");
    EXPECT_EQ(out.text(), "Selected download: dl-1\n");
}

TEST_F(UiHandlerTest, TheHandlersHoldTheWindowOnlyWeakly) {
    const std::weak_ptr<ui::MainWindow> handle = weak();
    window_.reset();
    EXPECT_TRUE(handle.expired());
    // A use count of 1 shows that the copies of the cache and the prompt map given to the handlers
    // went away with the window, leaving the fixture's references as the only ones.
    EXPECT_EQ(cache_.use_count(), 1);
    EXPECT_EQ(prompts_.use_count(), 1);
}

}  // namespace
}  // namespace vadm::test
