// The form model's runtime with a toy view: passes after changes, change
// and appear actions, sheets, keys, notifications, and the text dump.
#include "platform/ui/form.h"
#include "platform/ui/form_runtime.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "eventually.h"
#include "platform/settings.h"
#include "temp_folder.h"
#include "ui_test_queue.h"

namespace {

using namespace platform::ui::form;
using platform::SettingsSuite;
using platform::SettingsValue;

// Toy is a small view whose actions bump counters, and the fixture shows it in one window of the
// shared Application. Tests find a control by its label, act on it, drain the test's main queue so
// the pending pass runs, then check the counters, the settings suite or the dumped text. Settings,
// State values and notifications all feed the same view, so a check made before the drain may
// still see the old tree. A second view, shown without the fixture, pins down the dump's exact
// format.
class Toy : public View {
public:
    explicit Toy(SettingsSuite suite) : suite_(std::move(suite)) {}

    Node body() override {
        const Binding<bool> flag = settingBool(suite_, "toyFlag", false);
        // Read once per pass, so the Later button's disabled state and the onChange value below
        // always agree within one tree.
        const bool flagOn = flag.get();
        return VStack({
                   Toggle("Flag", flag),
                   Picker("Size", {{"s", "Small"}, {"l", "Large"}},
                          settingString(suite_, "toySize", "s")),
                   Button("Show", [this] { sheetShown.set(true); }),
                   Button("Later", [this] {
                       // The click only queues this work. The counter moves when the queue is next
                       // drained, not inside the click.
                       platform::ui::asyncOnMainQueue([this] { ++laterRuns; });
                   }).disabled(!flagOn),
                   TextEditor(note.binding()),
               })
            .onAppear([this] { ++appears; })
            .onChange(flagOn ? "on" : "off", [this] { ++changes; })
            .sheet(sheetShown.binding(),
                   [this] {
                       return VStack({
                           Text("Sure?"),
                           Button("Done", [this] {
                               // Counts runs of the button's action, which lets a test tell
                               // closing through Done from closing with Escape.
                               ++done;
                               sheetShown.set(false);
                           }).withKey(KeyEquivalent::returnKey),
                       });
                   })
            .onReceive("ToyPing", [this] { ++pings; });
    }

    // Public so that tests can open the sheet without a click and read the flag after it closes.
    State<bool> sheetShown{false};
    State<std::string> note;
    int appears = 0, changes = 0, done = 0, pings = 0, laterRuns = 0;

private:
    SettingsSuite suite_;
};

class FormRuntime : public ::testing::Test {
protected:
    // The Application outlives each test, so windows left open earlier are closed first. The drain
    // at the end runs the first pass, which is why appears is already 1 when a test body starts.
    void SetUp() override {
        Application::shared().closeAllWindows();
        view_ = std::make_shared<Toy>(suite_);
        window_ = Application::shared().openWindow("Toy", 300, 200, view_);
        queue_.drain();
    }
    void TearDown() override { Application::shared().closeAllWindows(); }

    std::string control(std::string_view label) {
        return Application::shared().findControl(label).value_or("<none>");
    }
    std::string dumped() { return dump(Application::shared()); }

    // Member order matters: the queue is built first and destroyed last, so it outlives the view
    // and window, and folder_ must exist before suite_ takes its path.
    ui_test::ScopedMainQueue queue_;
    test_support::TempFolder folder_{"form-runtime"};
    SettingsSuite suite_ = SettingsSuite::at(folder_.path() / "suite");
    std::shared_ptr<Toy> view_;
    std::shared_ptr<Window> window_;
};

TEST_F(FormRuntime, AChangeActionFiresOncePerRealChange) {
    Application &app = Application::shared();
    EXPECT_EQ(view_->appears, 1);
    EXPECT_EQ(view_->changes, 0);

    ASSERT_TRUE(app.toggle(control("Flag"), true));
    queue_.drain();
    // The onChange value went from "off" to "on", which is one run. Building the first tree with
    // "off" did not count.
    EXPECT_EQ(view_->changes, 1);
    EXPECT_EQ(suite_.object("toyFlag"), SettingsValue(true));

    // The same value again, through the control or the suite: no change.
    ASSERT_TRUE(app.toggle(control("Flag"), true));
    suite_.set("toyFlag", SettingsValue(true));
    queue_.drain();
    EXPECT_EQ(view_->changes, 1);

    suite_.set("toyFlag", SettingsValue(false));  // a write here, not through the form
    queue_.drain();
    // The value goes from "on" back to "off", so a direct write to the suite counts just as a
    // toggle does.
    EXPECT_EQ(view_->changes, 2);
    EXPECT_EQ(view_->appears, 1);
}

TEST_F(FormRuntime, AWriteByAnotherProcessBuildsTheTreeAgain) {
    // Taken before the fork, so that any pass caused by the child's write is counted after it.
    const std::size_t passes = Application::shared().passCount();
    const pid_t child = fork();
    if (child == 0) {
        SettingsSuite::at(suite_.folder()).set("toySize", SettingsValue("l"));
        // _exit skips destructors and exit handlers, so the child never tears down its copies of
        // the fixture and the test framework.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Word of the write may arrive some time after the child has ended, so each try drains again.
    // The stored tag "l" shows up as its label, "Large".
    EXPECT_TRUE(test_support::eventually([&] {
        queue_.drain();
        return dumped().find("Picker \"Size\" = \"Large\"") != std::string::npos;
    }));
    EXPECT_GT(Application::shared().passCount(), passes);
}

TEST_F(FormRuntime, SheetsKeysAndDismissing) {
    Application &app = Application::shared();
    // Done is the one button with this key, and it is in the tree only while the sheet is shown.
    EXPECT_FALSE(app.pressKey(KeyEquivalent::returnKey));  // no button takes Return

    ASSERT_TRUE(app.click(control("Show")));
    queue_.drain();
    EXPECT_NE(dumped().find("  Sheet\n    Text \"Sure?\"\n    Button \"Done\"\n"), std::string::npos)
        << dumped();
    // The front sheet is where labels are looked for.
    EXPECT_EQ(control("Flag"), "<none>");

    EXPECT_TRUE(app.pressKey(KeyEquivalent::returnKey));
    queue_.drain();
    EXPECT_EQ(view_->done, 1);
    EXPECT_FALSE(view_->sheetShown.get());

    // Escape without a button for it dismisses the sheet, and the flag
    // goes back.
    view_->sheetShown.set(true);
    queue_.drain();
    EXPECT_TRUE(app.pressKey(KeyEquivalent::escapeKey));
    queue_.drain();
    EXPECT_FALSE(view_->sheetShown.get());
    EXPECT_EQ(view_->done, 1);
    EXPECT_EQ(dumped().find("Sheet"), std::string::npos);
}

TEST_F(FormRuntime, AlertsAnswerWithTheButtonChosen) {
    Application &app = Application::shared();
    // Stays empty until a button is chosen, so "no answer yet" differs from index 0, which is
    // "OK".
    std::optional<std::size_t> answer;
    app.showAlert("Updates", "Not here.", {"OK", "Later"}, [&](std::size_t b) { answer = b; });
    queue_.drain();
    EXPECT_NE(dumped().find("  Sheet \"Updates\"\n    Text \"Not here.\"\n    Button \"OK\"\n"
                            "    Button \"Later\"\n"),
              std::string::npos)
        << dumped();
    EXPECT_TRUE(app.pressKey(KeyEquivalent::escapeKey));
    queue_.drain();
    // Indexes start at 0, so Escape here answered with "Later".
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(dumped().find("Updates"), std::string::npos);
}

TEST_F(FormRuntime, DisabledControlsRefuseInputAndWorkRunsOnALaterTurn) {
    Application &app = Application::shared();
    // toyFlag defaults to false, so the button starts disabled and click returns false.
    EXPECT_FALSE(app.click(control("Later")));
    EXPECT_NE(dumped().find("Button \"Later\" [disabled]"), std::string::npos);

    app.toggle(control("Flag"), true);
    // Without this drain the click would meet the tree built while the flag was off.
    queue_.drain();
    ASSERT_TRUE(app.click(control("Later")));
    EXPECT_EQ(view_->laterRuns, 0);
    queue_.drain();
    EXPECT_EQ(view_->laterRuns, 1);
}

TEST_F(FormRuntime, NotificationsReachTheViewsShown) {
    platform::InProcessNotificationCenter::shared().post("ToyPing");
    // No drain comes before this check: the post itself runs the view's action.
    EXPECT_EQ(view_->pings, 1);
    window_->orderOut();
    queue_.drain();
    platform::InProcessNotificationCenter::shared().post("ToyPing");
    EXPECT_EQ(view_->pings, 1);
}

// A view of every kind the dump shows, with tabs.
class Everything : public View {
public:
    Node body() override {
        // Holds quotes, a backslash and a newline, each of which the dump must escape to keep the
        // text on one line. The Caption is dumped as Text with its tone.
        Node red = Caption("bad \"path\"\\x\nnext").withTone(Tone::red);
        return TabView({
            {"First", "preferences-system",
             Form({Group("Box", {Text("inside")}), HStack({Spacer(), Button("Go", [] {})}),
                   std::move(red), Text("careful").withTone(Tone::orange), Divider(),
                   List({{"a", Text("Alpha")}, {"b", Text("Beta")}},
                        Binding<std::optional<std::string>>::constant(std::string("b"))),
                   Picker("None", {{"x", "X"}}, Binding<std::string>::constant("y")),
                   ProgressView(0.5)})},
            {"Second", "help-about", Form({Toggle("Hidden", Binding<bool>::constant(true))})},
        });
    }
};

TEST(FormDump, ShowsTheSelectedTabAndEveryKindOnce) {
    ui_test::ScopedMainQueue queue;
    Application &app = Application::shared();
    app.closeAllWindows();
    app.openWindow("All", 420, 480, std::make_shared<Everything>());
    app.setMenus([] {
        return std::vector<Node>{Menu("Help", {MenuItem("Ask", [] {}), Divider()})};
    });
    platform::ui::form::Pasteboard::general().setString("copied");
    queue.drain();
    // The whole text is compared, so order and indentation count. HStack and Spacer add no lines
    // of their own: "Go" sits level with the Group. The picker's value "y" matches no option and
    // prints as none, and the tab not selected shows just its title.
    EXPECT_EQ(dump(app),
              "Window \"All\"\n"
              "  Tab \"First\"\n"
              "    Group \"Box\"\n"
              "      Text \"inside\"\n"
              "    Button \"Go\"\n"
              "    Text \"bad \\\"path\\\"\\\\x\\nnext\" [red]\n"
              "    Text \"careful\" [orange]\n"
              "    Divider\n"
              "    List = \"b\"\n"
              "      Row\n"
              "        Text \"Alpha\"\n"
              "      Row\n"
              "        Text \"Beta\"\n"
              "    Picker \"None\" = none\n"
              "    Progress\n"
              "  Tab \"Second\"\n"
              "Menu \"Help\"\n"
              "  MenuItem \"Ask\"\n"
              "  Divider\n"
              "Pasteboard \"copied\"\n");
    EXPECT_FALSE(app.findControl("Hidden"));
    // Tab titles are found like control labels, and clicking one selects that tab.
    ASSERT_TRUE(app.click(*app.findControl("Second")));
    queue.drain();
    EXPECT_NE(dump(app).find("  Tab \"Second\"\n    Toggle \"Hidden\" = on\n"), std::string::npos);
    // The pasteboard is shared across tests too, so the copied text is cleared before leaving.
    platform::ui::form::Pasteboard::general().clearContents();
    app.closeAllWindows();
}

}  // namespace
