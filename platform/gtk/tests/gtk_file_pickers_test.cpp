// The GTK dialogs on a private Xvfb server: they open without a nested main
// loop, answer once on the main thread, and are closed here the way a user
// would close them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_file_pickers.h"
#include "platform/main_loop.h"
#include "testing/child_process.h"
#include "testing/deadlines.h"
#include "testing/sandbox.h"

// GTK and fontconfig keep process-wide caches that the leak checker reports.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;
using tvq::platform::PickAnswer;
using tvq::platform::PickKind;
using tvq::platform::PickRequest;
using tvq::platform::PickResult;
namespace gtk = tvq::platform::gtk;

// Shares one Xvfb server and one GTK initialisation across the suite, since the main loop is set
// up once per process. If the server is absent or initialisation fails, ready_ stays false and
// each test is skipped.
class GtkFilePickersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists("/usr/bin/Xvfb")) return;
    // "-displayfd 1" lets Xvfb choose a free display number and print it on its standard output
    // once it accepts connections. Reading that line therefore both waits for the server and names
    // it: "7" becomes DISPLAY ":7".
    xvfb_ = new tvq::testing::ChildProcess(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    const auto display = xvfb_->read_line();
    if (!display) return;
    // The environment has to be in place before init_main_loop(), because GTK picks its display
    // and backends while it starts.
    g_setenv("DISPLAY", (":" + *display).c_str(), TRUE);
    // The built-in chooser, not a desktop portal that the test cannot drive.
    g_setenv("GTK_USE_PORTAL", "0", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    // Keeps settings in memory, so the chooser neither reads nor changes the user's stored ones.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    ready_ = tvq::platform::init_main_loop().has_value();
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no Xvfb display";
  }

  static inline tvq::testing::ChildProcess* xvfb_ = nullptr;
  static inline bool ready_ = false;
};

// Finds the dialog among the process's toplevel windows, as the test holds no pointer to it.
// Returns null until a chooser is visible, which the ticker uses to keep waiting.
GtkWidget* open_chooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) {
    auto* widget = GTK_WIDGET(at->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  // Frees only the list; the widgets in it still belong to GTK.
  g_list_free(windows);
  return found;
}

// What one dialog run left behind. The answer callback fills the first two fields, the ticker the
// rest. Answers are collected in a vector so that a second answer would show up as a size of 2.
struct Run {
  std::vector<PickResult> answers;
  bool answered_on_main = false;
  int ticks_while_open = 0;
  std::string title;
  std::optional<std::string> folder;
  // Each filter's name, and whether it lets "CODEX.MSIX" through.
  std::vector<std::pair<std::string, bool>> filters;
};

std::vector<std::pair<std::string, bool>> filters_of(GtkFileChooser* chooser) {
  std::vector<std::pair<std::string, bool>> out;
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* at = filters; at != nullptr; at = at->next) {
    auto* filter = GTK_FILE_FILTER(at->data);
    GtkFileFilterInfo info{};
    // Tells GTK which fields of the info are filled in; here a filter can judge by the display
    // name alone.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = "CODEX.MSIX";
    out.emplace_back(gtk_file_filter_get_name(filter), gtk_file_filter_filter(filter, &info) != FALSE);
  }
  g_slist_free(filters);
  return out;
}

// Asks for a dialog from another thread, lets the main loop run while it is
// open, then closes it with `response`.
Run pick_and_close(PickRequest request, gint response) {
  // Outlives the main loop run below, which is why the callback and the ticker may refer to it.
  Run run;
  auto pickers = std::make_unique<gtk::GtkFilePickers>(nullptr);
  std::thread asker([&] {
    pickers->pick(std::move(request), PickAnswer([&run](PickResult result) {
                    run.answers.push_back(std::move(result));
                    run.answered_on_main = tvq::platform::on_main_thread();
                    // Ends run_main_loop() below with code 0. The deadline uses 1, so a hang fails
                    // the check on the exit code.
                    tvq::platform::request_exit(0);
                  }));
  });
  // Joined before the main loop starts, so pick() must return without waiting for the main thread
  // to show anything.
  asker.join();
  // The picker object may go before its dialog answers.
  pickers.reset();

  // The plus sign turns the captureless lambda into the plain function pointer GLib takes, so its
  // state travels through `data`.
  auto tick = +[](gpointer data) -> gboolean {
    auto* state = static_cast<std::pair<Run*, gint>*>(data);
    GtkWidget* chooser = open_chooser();
    if (chooser == nullptr) return G_SOURCE_CONTINUE;
    // The first nine ticks that see the dialog only count; the tenth goes on to close it. At 20 ms
    // apart, that shows the loop kept turning with the dialog open.
    if (++state->first->ticks_while_open < 10) return G_SOURCE_CONTINUE;
    // Title, folder and filters are read before the response is sent, since responding may tear
    // the dialog down.
    state->first->title = gtk_window_get_title(GTK_WINDOW(chooser));
    if (gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)); folder != nullptr) {
      state->first->folder = folder;
      g_free(folder);
    }
    state->first->filters = filters_of(GTK_FILE_CHOOSER(chooser));
    // Sends the response a user's click or window close would cause.
    gtk_dialog_response(GTK_DIALOG(chooser), state->second);
    return G_SOURCE_REMOVE;
  };
  // Lives on this stack frame, so the ticker must not fire after the function returns.
  std::pair<Run*, gint> state{&run, response};
  const guint ticker = g_timeout_add(20, tick, &state);
  // Only ends a hang: a loaded machine can take many seconds to show the dialog.
  const guint deadline = g_timeout_add_seconds(
      static_cast<guint>(tvq::testing::total_safety_net.count()), +[](gpointer) -> gboolean {
        tvq::platform::request_exit(1);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  EXPECT_EQ(tvq::platform::run_main_loop(), 0);
  g_source_remove(deadline);
  // After its response the ticker has removed itself, and GLib complains about removing an id it
  // no longer knows. With no answer it may still be waiting for a dialog.
  if (run.answers.empty()) g_source_remove(ticker);
  // Let the torn-down dialog finish going away before the next test.
  while (gtk_events_pending()) gtk_main_iteration();
  return run;
}

// Cancelling must still call back, exactly once, with an empty result, so that a caller is not
// left waiting.
TEST_F(GtkFilePickersTest, ACancelledFolderDialogAnswersNothingOnceWhileTheLoopKeepsRunning) {
  const auto dir = tvq::testing::make_temp_dir("tvq-gtk-pick");
  const auto run = pick_and_close({.kind = PickKind::Folder,
                                   .title = "选择 Codex 安装位置",
                                   .filters = {},
                                   .starting_folder = dir},
                                  GTK_RESPONSE_CANCEL);
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_FALSE(run.answers[0].has_value());
  EXPECT_TRUE(run.answered_on_main);
  // Ten is the tick count at which the ticker closes the dialog.
  EXPECT_GE(run.ticks_while_open, 10);
  EXPECT_EQ(run.title, "选择 Codex 安装位置");
  EXPECT_EQ(run.folder, dir.string());
}

TEST_F(GtkFilePickersTest, AnAcceptedFolderDialogAnswersTheFolderAsAPath) {
  const auto dir = tvq::testing::make_temp_dir("tvq-gtk-pick");
  const auto run = pick_and_close({.kind = PickKind::Folder,
                                   .title = "选择主题存储目录",
                                   .filters = {},
                                   .starting_folder = dir},
                                  GTK_RESPONSE_ACCEPT);
  ASSERT_EQ(run.answers.size(), 1u);
  ASSERT_TRUE(run.answers[0].has_value());
  // The result is an optional holding a variant, so it is unwrapped first and then asked for its
  // path alternative; null would mean another alternative was answered.
  const auto* path = std::get_if<fs::path>(&*run.answers[0]);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(*path, dir);
  EXPECT_TRUE(run.answered_on_main);
}

// Closes with the response a window's close button gives, which must answer nothing, just like
// Cancel.
TEST_F(GtkFilePickersTest, AnOpenFileDialogOffersItsFiltersWithoutRegardToCase) {
  const auto dir = tvq::testing::make_temp_dir("tvq-gtk-pick");
  const auto run = pick_and_close({.kind = PickKind::OpenFile,
                                   .title = "选择从 GitHub Release 下载的 Codex 安装包",
                                   .filters = {{.name = "Codex MSIX", .extensions = {"msix"}},
                                               {.name = "Codex DMG / ZIP", .extensions = {"dmg", "zip"}}},
                                   .starting_folder = dir},
                                  GTK_RESPONSE_DELETE_EVENT);
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_FALSE(run.answers[0].has_value());
  // The probe name is "CODEX.MSIX": the "msix" filter has to accept it despite the capitals, and
  // the "dmg"/"zip" filter has to refuse it.
  EXPECT_EQ(run.filters, (std::vector<std::pair<std::string, bool>>{{"Codex MSIX", true}, {"Codex DMG / ZIP", false}}));
}

}  // namespace
