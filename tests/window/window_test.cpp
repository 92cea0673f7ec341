// The preview in real windows: GTK 4 and WebKitGTK mirroring the view
// model, on a virtual display (see under_xvfb.sh).
#include <algorithm>

#include "picture.h"
#include "run_program.h"
#include "scoped_env.h"
#include "window_fixture.h"

namespace fs = std::filesystem;
using namespace LTQLPreview;
using namespace window_test;
using platform::ui::gtk::GtkPresenter;

namespace {

TEST_F(WindowTest, ClickingTheThirdHeadingScrollsThePage) {
    show(threeHeadings());
    ASSERT_EQ(sharedTOCOutline()->numberOfRows(), 3);
    EXPECT_EQ(ask("String(window.scrollY)"), "0");
    // What the outline's click gesture does with a click in the third row.
    sharedTOCOutline()->clickRowAt(2.5 * kTOCRowHeight);
    EXPECT_TRUE(pumpUntil([&] { return std::stod(ask("String(window.scrollY)")) > 0; },
                          std::chrono::seconds(10)));
}

// A long outline scrolls inside the sidebar by wheel, scroll bar and keys,
// and a row reached so still scrolls the page to its heading.
TEST_F(WindowTest, ALongOutlineScrollsToItsLastRowWhichScrollsThePage) {
    constexpr int kHeadings = 120;
    std::string text;
    for (int i = 1; i <= kHeadings; ++i) {
        text += "## Heading " + std::to_string(i) + "\n\nText under heading " + std::to_string(i) + ".\n\n";
    }
    show(write("long.md", text));
    const auto outline = sharedTOCOutline();
    ASSERT_EQ(outline->numberOfRows(), kHeadings);
    GtkWidget *rows = presenter.widgetFor(*outline);
    GtkWidget *scroller = presenter.widgetFor(*sharedTOCScrollView());
    ASSERT_TRUE(rows && GTK_IS_SCROLLED_WINDOW(scroller));
    GtkAdjustment *vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    const double page = gtk_adjustment_get_page_size(vertical);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_upper(vertical), kHeadings * kTOCRowHeight);
    ASSERT_LT(page, kHeadings * kTOCRowHeight);
    EXPECT_TRUE(gtk_widget_get_visible(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroller))));
    const double end = gtk_adjustment_get_upper(vertical) - page;
    // Only the rows near what shows have views, and so widgets; the
    // scrolling below, reported to the model, gives the last row its own.
    EXPECT_EQ(outline->rows()[kHeadings - 1].view, nullptr);
    int rowWidgets = 0;
    for (GtkWidget *child = gtk_widget_get_first_child(rows); child;
         child = gtk_widget_get_next_sibling(child)) {
        ++rowWidgets;
    }
    EXPECT_LT(rowWidgets, kHeadings / 2);

    // The wheel, as the scroll view's own scroll controller receives it
    // (the one that scrolls, not the one that watches in the capture phase).
    GtkEventController *wheel = nullptr;
    GListModel *controllers = gtk_widget_observe_controllers(scroller);
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !wheel; ++i) {
        auto *controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_SCROLL(controller) &&
            gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_BUBBLE) {
            wheel = controller;
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    ASSERT_TRUE(wheel);
    gboolean handled = FALSE;
    g_signal_emit_by_name(wheel, "scroll", 0.0, 5.0, &handled);
    EXPECT_TRUE(pumpUntil([&] { return gtk_adjustment_get_value(vertical) > 0; },
                          std::chrono::seconds(5)));

    // The keys: focus goes into the outline, Ctrl+End's binding to its end.
    EXPECT_TRUE(gtk_widget_grab_focus(rows));
    gboolean scrolled = FALSE;
    g_signal_emit_by_name(scroller, "scroll-child", GTK_SCROLL_END, FALSE, &scrolled);
    EXPECT_TRUE(pumpUntil([&] { return gtk_adjustment_get_value(vertical) >= end - 0.5; },
                          std::chrono::seconds(5)));
    pumpFor(std::chrono::milliseconds(100));

    // The last row is on screen inside the sidebar, and a click there
    // (window point turned into the outline's, as the gesture gets it)
    // scrolls the page to the last heading.
    ASSERT_TRUE(outline->rows()[kHeadings - 1].view);
    GtkWidget *lastRow = presenter.widgetFor(*outline->rows()[kHeadings - 1].view);
    ASSERT_TRUE(lastRow);
    // Its tip, the heading, is there for GTK to ask for.
    const auto cell = std::dynamic_pointer_cast<platform::ui::TableCellView>(outline->rows()[kHeadings - 1].view);
    ASSERT_TRUE(cell && cell->textField);
    EXPECT_EQ(cell->textField->toolTip, "Heading 120");
    EXPECT_TRUE(gtk_widget_get_has_tooltip(presenter.widgetFor(*cell->textField)));
    const graphene_rect_t row = boundsInWindow(lastRow);
    const graphene_rect_t side = boundsInWindow(scroller);
    EXPECT_GE(row.origin.y, side.origin.y);
    EXPECT_LE(row.origin.y + row.size.height, side.origin.y + side.size.height + 0.5);
    graphene_point_t atRow;
    const graphene_point_t inWindow = GRAPHENE_POINT_INIT(row.origin.x + 10, row.origin.y + row.size.height / 2);
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(gtk_widget_get_root(rows)), rows, &inWindow, &atRow));
    outline->clickRowAt(atRow.y);
    EXPECT_EQ(outline->selectedRow(), kHeadings - 1);
    const std::string lastTop =
        "(() => { const h = document.querySelectorAll('h2'); "
        "const r = h[h.length - 1].getBoundingClientRect(); "
        "return String(r.top >= 0 && r.bottom <= window.innerHeight && window.scrollY > 0); })()";
    EXPECT_TRUE(pumpUntil([&] { return ask(lastTop) == "true"; }, std::chrono::seconds(10)));

    // A row the model scrolls into view moves the scroll bar too.
    outline->scrollRowToVisible(0);
    EXPECT_TRUE(pumpUntil([&] { return gtk_adjustment_get_value(vertical) == 0; },
                          std::chrono::seconds(5)));
}

TEST_F(WindowTest, TheWidgetsLieAtTheModelsFrames) {
    show(threeHeadings());
    GtkWidget *sidebar = presenter.widgetFor(*sidebarContainer());
    GtkWidget *pane = presenter.widgetFor(*sharedContentPane());
    GtkWidget *web = presenter.widgetFor(*sharedWebView());
    ASSERT_TRUE(sidebar && pane && web);
    const graphene_rect_t side = boundsInWindow(sidebar);
    EXPECT_FLOAT_EQ(side.origin.x, 0);
    EXPECT_FLOAT_EQ(side.size.width, 220);
    EXPECT_FLOAT_EQ(side.size.height, 700);
    const graphene_rect_t content = boundsInWindow(pane);
    EXPECT_FLOAT_EQ(content.origin.x, 221);  // just past the one-point divider
    EXPECT_FLOAT_EQ(content.size.width, 779);
    EXPECT_FLOAT_EQ(boundsInWindow(web).size.width, 779);
    EXPECT_EQ(sidebarContainer()->frame().width(), 220);
    EXPECT_EQ(sharedContentPane()->frame().x(), 221);
}

TEST_F(WindowTest, TheDividerCollapsesTheSidebarByDragOrDoubleClick) {
    show(threeHeadings());
    const auto split = sharedSplitView();
    GtkPresenter::dragDivider(*split, 220, -150);  // to 70: below half the minimum
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(presentation().layout.sidebarCollapsedByUser);
    EXPECT_FALSE(gtk_widget_get_visible(presenter.widgetFor(*sidebarContainer())) &&
                 boundsInWindow(presenter.widgetFor(*sidebarContainer())).size.width > 1);
    EXPECT_FLOAT_EQ(boundsInWindow(presenter.widgetFor(*sharedContentPane())).size.width, 1000);

    GtkPresenter::dragDivider(*split, 0, 200);  // open again
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(presentation().layout.sidebarCollapsedByUser);
    split->userDoubleClickDivider(0);  // what the divider's double-click does
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(presentation().layout.sidebarCollapsedByUser);
}

TEST_F(WindowTest, ASettingsChangeRendersTheOpenPreviewAgain) {
    // The host's observer, as the host runs it.
    const auto observer =
        std::make_shared<LTQLPreferences::PreviewRenderDefaultsObserver>(platform::MainQueue::shared());
    observer->startIfNeeded();
    show(write("styled.md", "# Styled\n\nText.\n"));
    const int before = loads;
    const auto changed = std::chrono::steady_clock::now();
    const auto run = test_support::run_program(LUMETTA_DEFAULTS_PATH,
                                               {"write", "previewStyleIndex", "-int", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    // How soon is a matter for the benchmark; here it must come unasked.
    ASSERT_TRUE(pumpUntil([&] { return loads > before; }, std::chrono::seconds(20)));
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - changed);
    RecordProperty("rerender_ms", static_cast<int>(latency.count()));
}

// Without the host running, a settings change made with lumetta-defaults
// still reaches the open preview.
TEST_F(WindowTest, ASettingsChangeWithoutTheHostRendersTheOpenPreviewAgain) {
    show(write("plain.md", "# Plain\n\nText.\n"));
    const int before = loads;
    const auto run = test_support::run_program(LUMETTA_DEFAULTS_PATH,
                                               {"write", "fontSizePercent", "-int", "150"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(pumpUntil([&] { return loads > before; }, std::chrono::seconds(20)));
}

TEST_F(WindowTest, KeysReachTheWindowBeforeThePage) {
    show(write("keys.md", "# Keys\n"));
    std::vector<unsigned> keys;
    presenter.onKey = [&](platform::ui::Window &, unsigned keyval) {
        keys.push_back(keyval);
        return keyval == GDK_KEY_space;
    };
    GtkWindow *window = presenter.gtkWindowFor(*host->window());
    ASSERT_TRUE(window);
    GListModel *controllers = gtk_widget_observe_controllers(GTK_WIDGET(window));
    GtkEventController *keyController = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !keyController; ++i) {
        auto *controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) keyController = controller;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    ASSERT_TRUE(keyController);
    EXPECT_EQ(gtk_event_controller_get_propagation_phase(keyController), GTK_PHASE_CAPTURE);
    gboolean handled = FALSE;
    g_signal_emit_by_name(keyController, "key-pressed", GDK_KEY_space, 65u, GdkModifierType(0), &handled);
    EXPECT_TRUE(handled);
    g_signal_emit_by_name(keyController, "key-pressed", GDK_KEY_a, 38u, GdkModifierType(0), &handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(keys, (std::vector<unsigned>{GDK_KEY_space, GDK_KEY_a}));
}

// The picture of the welcome page shows the page and the sidebar. The path
// holds "..", as paths typed on a command line do: the page still loads.
TEST(ViewerScreenshotTest, ShowsThePageAndTheSidebar) {
    ASSERT_TRUE(gtk_init_check());
    test_support::TempFolder folder{"screenshot"};
    test_support::ScopedEnv container{"LUMETTA_GROUP_CONTAINER", (folder.path() / "group").string()};
    const fs::path picture = folder.path() / "welcome.png";
    const auto run = test_support::run_program(
        LUMETTA_VIEWER_PATH,
        {"--screenshot", picture.string(), std::string(LUMETTA_EXAMPLES_DIR) + "/../examples/welcome.md"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture shot = readPicture(picture);
    EXPECT_EQ(shot.width, 900);
    EXPECT_EQ(shot.height, 700);
    // Dark text in the sidebar (left) and in the page (right): not blank.
    auto darkPixels = [&](int x0, int x1) {
        int dark = 0;
        for (int y = 0; y < shot.height; ++y) {
            for (int x = x0; x < std::min(x1, shot.width); ++x) {
                const guchar *p = shot.at(x, y);
                if (p[0] < 100 && p[1] < 100 && p[2] < 100) ++dark;  // BGRA or RGBA alike
            }
        }
        return dark;
    };
    EXPECT_GT(darkPixels(0, 200), 200);
    EXPECT_GT(darkPixels(240, 900), 2000);
}

// A picture of a preview that failed is no success, and a picture that
// cannot be written is refused with the reason before any window opens.
TEST(ViewerScreenshotTest, FailuresEndWithOneAndSayWhy) {
    ASSERT_TRUE(gtk_init_check());
    test_support::TempFolder folder{"failed-screenshot"};
    test_support::ScopedEnv container{"LUMETTA_GROUP_CONTAINER", (folder.path() / "group").string()};
    const fs::path picture = folder.path() / "shot.png";
    const fs::path binary = folder.path() / "binary.md";
    std::ofstream(binary, std::ios::binary) << std::string("\xFF\xFE\x00\x01 not text", 13);
    for (const fs::path &document : {folder.path() / "missing.md", binary}) {
        const auto run = test_support::run_program(LUMETTA_VIEWER_PATH,
                                                   {"--screenshot", picture.string(), document.string()});
        EXPECT_EQ(run.status, 1) << document;
        EXPECT_NE(run.err.find(document.string() + " could not be previewed: "), std::string::npos)
            << run.err;
    }

    const fs::path document = folder.path() / "doc.md";
    std::ofstream(document) << "# Fine\n";
    for (const fs::path &unwritable : {folder.path() / "no/shot.png", folder.path()}) {
        const auto run = test_support::run_program(LUMETTA_VIEWER_PATH,
                                                   {"--screenshot", unwritable.string(), document.string()});
        EXPECT_EQ(run.status, 1) << unwritable;
        EXPECT_NE(run.err.find("cannot write the picture to " + unwritable.string() + ": "),
                  std::string::npos)
            << run.err;
    }
}

// A dark appearance asked for by the environment or the command line darkens
// the window's own controls too, not only the page.
TEST(ViewerScreenshotTest, ADarkAppearanceDarkensTheSidebarWithThePage) {
    ASSERT_TRUE(gtk_init_check());
    struct Case {
        std::optional<std::string> environment;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {{"dark", {}}, {std::nullopt, {"--appearance", "dark"}}};
    for (const Case &c : cases) {
        test_support::TempFolder folder{"dark-screenshot"};
        test_support::ScopedEnv container{"LUMETTA_GROUP_CONTAINER", (folder.path() / "group").string()};
        test_support::ScopedEnv appearance{"LUMETTA_APPEARANCE", c.environment};
        const fs::path picture = folder.path() / "dark.png";
        std::vector<std::string> args = c.arguments;
        args.insert(args.end(), {"--screenshot", picture.string(),
                                 std::string(LUMETTA_EXAMPLES_DIR) + "/welcome.md"});
        const auto run = test_support::run_program(LUMETTA_VIEWER_PATH, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture shot = readPicture(picture);
        ASSERT_GT(shot.width, 240);
        // The mean brightness of a band of columns, 0 to 255.
        auto brightness = [&](int x0, int x1) {
            double sum = 0;
            for (int y = 0; y < shot.height; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const guchar *p = shot.at(x, y);
                    sum += (p[0] + p[1] + p[2]) / 3.0;
                }
            }
            return sum / (static_cast<double>(x1 - x0) * shot.height);
        };
        const std::string label = c.environment ? "environment" : "command line";
        EXPECT_LT(brightness(0, 200), 96) << label;  // the sidebar
        EXPECT_LT(brightness(240, shot.width), 96) << label;  // the page
    }
}

// The picture waits for the page's scripts: the diagram is drawn in it, not
// left as its source text.
TEST(ViewerScreenshotTest, ThePictureShowsTheDrawnDiagram) {
    ASSERT_TRUE(gtk_init_check());
    test_support::TempFolder folder{"diagram-screenshot"};
    test_support::ScopedEnv container{"LUMETTA_GROUP_CONTAINER", (folder.path() / "group").string()};
    const fs::path document = folder.path() / "diagram.md";
    std::ofstream(document) << "# Flow\n\n```mermaid\ngraph TD\n  A[Start] --> B[Wide box "
                               "with a long label]\n  B --> C[End]\n```\n";
    const fs::path picture = folder.path() / "diagram.png";
    const auto run = test_support::run_program(
        LUMETTA_VIEWER_PATH, {"--screenshot", picture.string(), document.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<guchar> pixels = readPicture(picture).pixels;
    // The boxes of the default theme are filled with a pale lavender
    // (#ECECFF) that nothing else on the page has.
    int lavender = 0;
    for (std::size_t at = 0; at < pixels.size(); at += 4) {
        const guchar *p = &pixels[at];
        const bool pale = p[0] > 225 && p[1] > 225 && p[2] > 225;
        const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        if (pale && spread >= 12 && spread <= 30 && p[1] < p[0] + 4 && p[1] < p[2] + 4) ++lavender;
    }
    EXPECT_GT(lavender, 3000) << "no drawn diagram in " << picture;
}

}  // namespace
