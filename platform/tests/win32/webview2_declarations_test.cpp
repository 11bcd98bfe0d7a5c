// Our WebView2 declarations against the written facts (webview2-facts.md
// beside the header): a wrong identifier or slot crashes only on a real
// Windows machine, so each interface's IID, base, slot count and method
// order is read from the facts' tables and compared here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/webview2.h"

namespace webview2_declarations_test {
namespace {

using namespace tvq::platform::win32::wv2;
namespace fs = std::filesystem;

// What the facts file says, keyed by interface name. The slots of a summary count the whole table,
// inherited methods included, while methods holds just the interface's own rows.
struct Facts {
  struct Summary {
    std::string iid, base;
    int slots = 0;
  };
  std::map<std::string, Summary> summary;
  // Interface → (slot, method) rows of its own table.
  std::map<std::string, std::vector<std::pair<int, std::string>>> methods;
};

// Splits a table row into trimmed cells. It starts behind the leading bar and stores a cell only
// on reaching the next bar, so "| 3 | `Foo` |" gives "3" and "`Foo`", and text after the last bar
// is dropped.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      out.push_back(cell);
      cell.clear();
    } else {
      cell.push_back(line[i]);
    }
  }
  for (auto& c : out) {
    const auto first = c.find_first_not_of(' ');
    const auto last = c.find_last_not_of(' ');
    // A cell of blanks alone has no first character to cut from, so it becomes empty.
    c = first == std::string::npos ? std::string() : c.substr(first, last - first + 1);
  }
  return out;
}

std::string unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '`' && text.back() == '`') return text.substr(1, text.size() - 2);
  return text;
}

// Reads line by line, with the latest "## " and "### " headings deciding where a row belongs: in
// the summary, or in the method table of the interface named by the heading.
Facts read_facts() {
  const char* source = std::getenv("TVQ_SOURCE_DIR");
  // Without the variable the path is relative to the working folder. A file that does not open
  // gives empty facts, which TheFactsAreRead turns into a failure.
  std::ifstream in(fs::path(source ? source : "") / "platform" / "win32" / "webview2-facts.md");
  Facts facts;
  std::string line, section, heading;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) {
      section = line.substr(3);
      // Otherwise numbered rows in the new section would be added to the last interface of the
      // section before.
      heading.clear();
    }
    if (line.starts_with("### ")) {
      heading = line.substr(4);
      // Keeps the first word, the interface name; a heading of one word stays whole, since find
      // then returns npos.
      heading = heading.substr(0, heading.find(' '));
      continue;
    }
    // Skips prose and also separator rows written as "|---|".
    if (!line.starts_with("| ")) continue;
    const auto row = cells(line);
    // The backtick tells a data row from the title row. The columns used are name, IID, base and
    // slot count, at 0, 1, 3 and 4, so moving a column in the file means changing this.
    if (section == "IID summary" && row.size() >= 5 && row[1].starts_with('`')) {
      auto name = row[0].substr(0, row[0].find(' '));
      facts.summary[name] = {unquoted(row[1]), row[3], std::stoi(row[4])};
    } else if (!heading.empty() && row.size() >= 2 && !row[0].empty() && std::isdigit(static_cast<unsigned char>(row[0][0])) &&
               row[1].starts_with('`')) {
      facts.methods[heading].emplace_back(std::stoi(row[0]), unquoted(row[1]));
    }
  }
  return facts;
}

const Facts& facts() {
  // Read once, on first use, and shared by the tests.
  static const Facts read = read_facts();
  return read;
}

std::string text_of(const IID& iid) {
  // The text form takes 36 characters and a terminating NUL, which fits in 40.
  char out[40];
  std::snprintf(out, sizeof out, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", iid.Data1, iid.Data2, iid.Data3,
                iid.Data4[0], iid.Data4[1], iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6],
                iid.Data4[7]);
  return out;
}

struct Declared {
  std::string name, base, id_text, iid;
  std::vector<std::string> own;
  // Slots 0 to 2 belong to IUnknown's QueryInterface, AddRef and Release, so an interface directly
  // on top of it starts at 3.
  int first_slot = 3;
};

// Takes the description from the interface's static members. The IID is kept twice, as the
// declared text and as formatted from the compiled value, because either could be wrong alone.
template <class I>
Declared declared() {
  Declared d{std::string(I::name), std::string(I::base_name), std::string(I::id_text), text_of(I::iid), {}, 3};
  for (auto m : I::own_methods) d.own.emplace_back(m);
  return d;
}

template <class... I>
std::vector<Declared> all_declared() {
  return {declared<I>()...};
}

const std::vector<Declared>& ours() {
  static const auto list = [] {
    auto list = all_declared<
        ICoreWebView2Environment, ICoreWebView2Controller, ICoreWebView2, ICoreWebView2Settings, ICoreWebView2Settings2,
        ICoreWebView2Settings3, ICoreWebView2NavigationStartingEventArgs, ICoreWebView2NavigationCompletedEventArgs,
        ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2NewWindowRequestedEventArgs,
        ICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceResponse,
        ICoreWebView2Deferral, ICoreWebView2ProcessFailedEventArgs, ICoreWebView2EnvironmentOptions,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2NavigationStartingEventHandler,
        ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2WebMessageReceivedEventHandler,
        ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2WebResourceRequestedEventHandler,
        ICoreWebView2ExecuteScriptCompletedHandler, ICoreWebView2ProcessFailedEventHandler>();
    // A derived interface's own slots follow all of its bases'.
    for (auto& d : list) {
      // One pass is enough only while a base stands before its derived interfaces in the list
      // above, since its first_slot must already be final. ICoreWebView2Settings stays at 3,
      // ICoreWebView2Settings2 follows its methods, and ICoreWebView2Settings3 follows those.
      for (const auto& b : list) {
        if (b.name == d.base) d.first_slot = b.first_slot + static_cast<int>(b.own.size());
      }
    }
    return list;
  }();
  return list;
}

TEST(Webview2Declarations, TheFactsAreRead) {
  // A facts file that moved or changed its layout would pass everything below.
  EXPECT_GE(facts().summary.size(), 30u);
  // A missing table makes at() throw, which fails this test as well.
  EXPECT_EQ(facts().methods.at("ICoreWebView2").size(), 58u);
}

TEST(Webview2Declarations, IdentifiersBasesAndSlotCountsMatchTheFacts) {
  for (const auto& d : ours()) {
    SCOPED_TRACE(d.name);
    const auto it = facts().summary.find(d.name);
    ASSERT_NE(it, facts().summary.end()) << "not in the facts' summary";
    EXPECT_EQ(d.id_text, it->second.iid);
    // The compiled IID, byte for byte, as well as its text.
    EXPECT_EQ(d.iid, it->second.iid);
    EXPECT_EQ(d.base, it->second.base);
    // First slot plus own methods gives the length of the whole table, so an omitted method shows
    // here even when the names that remain are right.
    EXPECT_EQ(d.first_slot + static_cast<int>(d.own.size()), it->second.slots);
  }
}

TEST(Webview2Declarations, MethodsSitInTheFactsSlots) {
  for (const auto& d : ours()) {
    SCOPED_TRACE(d.name);
    const auto it = facts().methods.find(d.name);
    ASSERT_NE(it, facts().methods.end()) << "no method table in the facts";
    std::vector<std::pair<int, std::string>> mine;
    for (std::size_t i = 0; i < d.own.size(); ++i) mine.emplace_back(d.first_slot + static_cast<int>(i), d.own[i]);
    // Compares slot number, name and order together, so two swapped methods fail although the
    // count still agrees.
    EXPECT_EQ(mine, it->second);
  }
}

// The layout the runtime relies on: slot N at 8·N, whatever the compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
struct SlotProbe : ICoreWebView2Settings3 {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
// __COUNTER__ grows by one at each expansion, so each generated method returns its own number, and
// methods declared next to each other return neighbouring numbers. That number identifies which
// method a slot really calls.
#define TVQ_PROBE(name, parameters) \
  HRESULT STDMETHODCALLTYPE name parameters override { return static_cast<HRESULT>(__COUNTER__); }
  TVQ_WV2_SETTINGS(TVQ_PROBE)
  TVQ_WV2_SETTINGS2(TVQ_PROBE)
  TVQ_WV2_SETTINGS3(TVQ_PROBE)
#undef TVQ_PROBE
};
#pragma GCC diagnostic pop

TEST(Webview2Declarations, TheSafetyGatesSlotIsTwentyFour) {
  SlotProbe probe;
  ICoreWebView2Settings3* settings = &probe;
  // The object begins with the pointer to its table of methods, which is read here as a plain
  // array.
  void** vtable = *reinterpret_cast<void***>(settings);
  using Put = HRESULT(STDMETHODCALLTYPE*)(ICoreWebView2Settings3*, BOOL);
  // A COM method takes its object as the first argument, so a plain function pointer with that
  // parameter spelled out can call the slot directly.
  const auto through_slot = reinterpret_cast<Put>(vtable[24])(settings, FALSE);
  EXPECT_EQ(through_slot, settings->put_AreBrowserAcceleratorKeysEnabled(FALSE));
  const auto previous = reinterpret_cast<Put>(vtable[23])(settings, FALSE);
  // One number lower means slot 23 holds the method declared just before, so the order around the
  // slot is right too.
  EXPECT_EQ(previous + 1, through_slot);
}

}  // namespace
}  // namespace webview2_declarations_test
