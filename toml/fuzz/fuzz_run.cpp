// A bounded, seeded fuzz run for ctest (the build has no libFuzzer): corpus
// files mutated byte-wise go through the libFuzzer entry point, and corpus
// files under random edit sequences are checked against a model of the
// edits. At the end Python's tomllib reads every input once and must agree.
//   tvq_toml_fuzz CORPUS_DIR [SEED [ROUNDS]]
// The seed is printed first so that a failure can be replayed.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/sandbox.h"
#include "toml/fuzz/fuzz_checks.h"
#include "toml/statement.h"
#include "toml/tests/corpus.h"

// main draws from one seeded generator and alternates two kinds of round. Even rounds hand a
// mutated corpus text to the entry point declared here, which aborts on a mismatch; odd rounds run
// edit_sequence, which applies each edit to a Document and to a JSON model and compares the two
// after it. Each round leaves its text and the data expected of it under one name, and the tomllib
// pass at the end pairs them by that name. Since the choices share one generator, adding or moving
// a draw changes the later rounds of a given seed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace tvq::toml;
using nlohmann::json;
using Rng = std::mt19937_64;

// n must be at least 1, since n - 1 would wrap for 0. The library chooses how the distribution
// maps the generator's output, so a seed replays the same picks only with the same standard
// library.
std::size_t pick(Rng& rng, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

std::string mutate(Rng& rng, std::string text) {
  // One byte is picked at a time, so a high byte usually lands without its partner and breaks the
  // UTF-8, while the others hit brackets, quotes, escapes and line endings.
  static const std::string alphabet = "[]{}=\"'#.,\n\r\t _-+:0123456789abcetxzTZ\\u\x7f\x01\xc3\xa9\xff";
  const std::size_t steps = 1 + pick(rng, 4);
  for (std::size_t s = 0; s < steps; ++s) {
    // The range includes text.size(), so a byte can also be inserted at the very end; the erase
    // and overwrite cases therefore test `at < text.size()` first.
    const std::size_t at = text.empty() ? 0 : pick(rng, text.size() + 1);
    const char c = alphabet[pick(rng, alphabet.size())];
    switch (pick(rng, 4)) {
      case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      case 1: if (at < text.size()) text.erase(at, 1 + pick(rng, 3)); break;
      case 2: if (at < text.size()) text[at] = c; break;
      default: {  // repeat a piece
        if (text.empty()) break;
        const std::size_t from = pick(rng, text.size());
        // substr clamps the length at the end of the text and returns a copy, so inserting a text
        // into itself is fine.
        text.insert(at, text.substr(from, 1 + pick(rng, 20)));
      }
    }
  }
  return text;
}

// Paths of entries reachable through tables and inline tables.
void collect(const Item& table, KeyPath& path, std::vector<KeyPath>& out) {
  // `path` is one scratch vector for the whole walk: each entry is pushed, recorded and popped
  // again, so the caller gets it back as it was.
  for (const auto& entry : table.entries) {
    path.push_back(entry.key);
    out.push_back(path);
    // Arrays of tables are listed but not entered, because Document::find does not walk through
    // them.
    if (entry.item->kind == ItemKind::Table || entry.item->kind == ItemKind::InlineTable) {
      collect(*entry.item, path, out);
    }
    path.pop_back();
  }
}

// A node of the model is a pair of kind and content, as in ["table", {members}]. An empty path
// gives the model itself; a missing name or a step through anything but a table gives null.
json* model_at(json& model, const KeyPath& path) {
  json* node = &model;
  for (const auto& name : path) {
    if ((*node)[0] != "table") return nullptr;
    auto& members = (*node)[1];
    if (!members.contains(name)) return nullptr;
    node = &members[name];
  }
  return node;
}

// Must build the same shapes as test::canonical, or each comparison after an edit fails. A
// LiteralString is not handled: std::get would throw, so random_value must not return one.
json model_value(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return json::array({"string", *text});
  if (const auto* flag = std::get_if<bool>(&value)) return json::array({"bool", *flag});
  json elements = json::array();
  for (const auto& s : std::get<std::vector<std::string>>(value)) elements.push_back(json::array({"string", s}));
  return json::array({"array", elements});
}

Value random_value(Rng& rng) {
  static const char* texts[] = {"x", "", "a \"q\" \\ \n\t", "日本", "sk-secret", "[not.a.table]"};
  switch (pick(rng, 3)) {
    case 0: return std::string(texts[pick(rng, std::size(texts))]);
    case 1: return pick(rng, 2) == 0;
    // Elements in braces are evaluated from left to right, so the two draws keep a fixed order and
    // a seed stays replayable.
    default: return std::vector<std::string>{texts[pick(rng, 3)], texts[pick(rng, 6)]};
  }
}

std::string random_key(Rng& rng) {
  static const char* keys[] = {"new", "model", "a b", "dot.ted", "x_1", "\xc3\xa9", "", "env"};
  return keys[pick(rng, std::size(keys))];
}

// True when one path is a prefix of the other, in either direction: an edit of a.b concerns the
// header [a] as well as the key a.b.c, but not a.c.
bool related(const std::vector<std::string>& a, const KeyPath& b) {
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

struct EditOutcome {
  std::string text;
  json expected;
};

// One random edit sequence; the edited text and the data it must hold.
EditOutcome edit_sequence(Rng& rng, const std::string& original) {
  auto doc = Document::parse(original);
  if (!doc) fuzz::fuzz_failure("corpus file refused", original);
  json model = test::canonical(doc->root());
  std::vector<KeyPath> touched;
  const std::size_t count = 1 + pick(rng, 6);
  for (std::size_t n = 0; n < count; ++n) {
    // Collected afresh for each edit, because the edit before may have added, moved or renamed
    // entries.
    std::vector<KeyPath> paths;
    KeyPath scratch;
    collect(doc->root(), scratch, paths);
    const std::string before = doc->text();
    const KeyPath path = paths.empty() ? KeyPath{} : paths[pick(rng, paths.size())];
    const Item* item = path.empty() ? nullptr : doc->find(path);
    // Starts as a refusal, so an operation that is skipped for lack of a suitable item goes
    // through the check below that the text is unchanged.
    std::expected<void, EditError> done = std::unexpected(EditError{"none"});
    // The edit is modelled on a copy that replaces the model only on success; a refused edit
    // leaves the model as it was.
    json next = model;
    const std::size_t op = pick(rng, 7);
    switch (op) {
      case 0: {  // replace a value
        if (item == nullptr) break;
        const Value value = random_value(rng);
        done = doc->set(path, value);
        if (done) *model_at(next, path) = model_value(value);
        // Recorded even when the edit was refused. That only exempts more lines from the final
        // check.
        touched.push_back(path);
        break;
      }
      case 1: {  // a new key in a table
        KeyPath table = path;
        // set adds keys only to standard tables, so for any other pick the new key goes to the
        // root.
        if (item == nullptr || item->kind != ItemKind::Table) table.clear();
        KeyPath key = table;
        key.push_back(random_key(rng));
        const Value value = random_value(rng);
        done = doc->set(key, value);
        if (done) {
          json* at = model_at(next, key);
          // The random key may already exist in the table; set then replaces its value, and the
          // model must do the same.
          if (at != nullptr) {
            *at = model_value(value);
          } else {
            (*model_at(next, table))[1][key.back()] = model_value(value);
          }
        }
        touched.push_back(key);
        break;
      }
      case 2:
        if (item == nullptr) break;
        done = doc->remove(path);
        if (done) {
          const KeyPath parent(path.begin(), path.end() - 1);
          (*model_at(next, parent))[1].erase(path.back());
        }
        touched.push_back(path);
        break;
      case 3: {
        KeyPath table = path;
        if (item == nullptr || item->kind != ItemKind::Table) table.clear();
        table.push_back(random_key(rng));
        done = doc->add_table(table);
        if (done) (*model_at(next, KeyPath(table.begin(), table.end() - 1)))[1][table.back()] = json::array({"table", json::object()});
        touched.push_back(table);
        break;
      }
      case 4:
        if (item == nullptr) break;
        // The model is left alone on purpose: an inline table and a standard table with the same
        // members must give the same canonical data.
        done = doc->make_standard_table(path);
        touched.push_back(path);
        break;
      case 5: {
        if (item == nullptr) break;
        const std::string key = random_key(rng);
        done = doc->rename(path, key);
        // Renaming a key to itself must leave the data as it is, so the model moves the member
        // only when the names differ.
        if (done && key != path.back()) {
          const KeyPath parent(path.begin(), path.end() - 1);
          auto& members = (*model_at(next, parent))[1];
          json moved = members[path.back()];
          members.erase(path.back());
          members[key] = moved;
        }
        touched.push_back(path);
        // Both the old and the new path count as touched, since statements of the original text
        // may lie under either one.
        KeyPath renamed(path.begin(), path.end() - 1);
        renamed.push_back(key);
        touched.push_back(renamed);
        break;
      }
      default:
        // replace_values takes only items that have a span. Standard tables have no text of their
        // own and are skipped.
        if (item == nullptr || !item->span) break;
        const Item* items[] = {item};
        done = doc->replace_values(items, "********");
        if (done) *model_at(next, path) = json::array({"string", "********"});
        touched.push_back(path);
    }
    if (done) {
      model = std::move(next);
      if (test::canonical(doc->root()) != model) {
        std::string where;
        for (const auto& name : path) where += "/" + name;
        fuzz::fuzz_failure("edit " + std::to_string(op) + " at " + where + " gave other data than the model; now:\n" +
                               doc->text(),
                           before);
      }
    } else if (doc->text() != before) {
      fuzz::fuzz_failure("a refused edit changed the text: " + done.error().message, before);
    }
  }

  // Lines of statements no edit touched are all still there, in order.
  auto parsed = detail::parse_text(original);
  std::size_t cursor = 0;
  for (const auto& s : parsed->statements) {
    if (s.kind == detail::Statement::Kind::Trivia) continue;
    std::vector<std::string> abs;
    // A key is written relative to its header, so the header's path goes in front: `b = 1` under
    // [a] is a.b. Headers also carry the index of the header before them, but their own key is
    // already the full path, hence the test for KeyValue.
    if (s.kind == detail::Statement::Kind::KeyValue && s.header != detail::no_header) {
      for (const auto& segment : parsed->statements[s.header].key) abs.push_back(segment.name);
    }
    for (const auto& segment : s.key) abs.push_back(segment.name);
    bool untouched = true;
    for (const auto& t : touched) untouched = untouched && !related(abs, t);
    if (!untouched) continue;
    std::string line = original.substr(s.whole.begin, s.whole.end - s.whole.begin);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The search goes on from the end of the previous match, which is what checks the order as
    // well as the presence of the lines.
    const std::size_t found = doc->text().find(line, cursor);
    if (found == std::string::npos) fuzz::fuzz_failure("an untouched line went missing: " + line, original);
    cursor = found + line.size();
  }
  return {doc->text(), model};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [SEED [ROUNDS]]\n", argv[0]);
    return 2;
  }
  const std::uint64_t seed = argc > 2 ? std::stoull(argv[2])
                                      : static_cast<std::uint64_t>(
                                            std::chrono::steady_clock::now().time_since_epoch().count());
  const std::size_t rounds = argc > 3 ? std::stoul(argv[3]) : 3000;
  std::printf("fuzz seed %llu rounds %zu (replay: %s %s %llu %zu)\n", static_cast<unsigned long long>(seed), rounds,
              argv[0], argv[1], static_cast<unsigned long long>(seed), rounds);
  // abort need not flush stdout, so without this a failing run could lose the seed.
  std::fflush(stdout);
  tvq::testing::Sandbox sandbox;  // nothing here may reach the real user
  Rng rng(seed);

  std::vector<std::string> corpus;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    const std::string text = tvq::testing::read_file(entry.path());
    corpus.push_back(text);
    // Each corpus file is used twice, as it is and with CRLF line endings.
    corpus.push_back(test::to_crlf(text));
  }
  // The directory is listed in no particular order and the rounds pick by index, so a seed could
  // not be replayed without sorting.
  std::sort(corpus.begin(), corpus.end());

  std::vector<std::pair<std::string, std::string>> inputs;
  std::map<std::string, std::optional<json>> expected;
  std::size_t accepted = 0;
  for (std::size_t round = 0; round < rounds; ++round) {
    const std::string name = "in-" + std::to_string(round);
    const std::string& base = corpus[pick(rng, corpus.size())];
    if (round % 2 == 0) {
      const std::string text = mutate(rng, base);
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      inputs.emplace_back(name, text);
      expected[name] = test::our_read(text);
      accepted += expected[name].has_value();
    } else {
      auto outcome = edit_sequence(rng, base);
      const auto tomlpp = test::tomlpp_read(outcome.text);
      if (!tomlpp || *tomlpp != outcome.expected) fuzz::fuzz_failure("toml++ reads the edited text otherwise", outcome.text);
      inputs.emplace_back(name, outcome.text);
      expected[name] = outcome.expected;
    }
  }

  const auto python = test::tomllib_read(inputs);
  std::size_t number_refusals = 0;
  for (const auto& [name, text] : inputs) {
    const auto& ours = expected.at(name);
    const auto& theirs = python.at(name);
    if (!ours && theirs) {
      // tomllib reads integers of any size and floats beyond the double
      // range; we and toml++ refuse them (see toml/tests/oracle_cases.h).
      auto doc = Document::parse(text);
      // Depends on the wording in Parser::scalar: rewording that message turns these known
      // differences into failures. Only the start is compared, because parse_text appends the
      // position.
      if (doc.error().message.starts_with("invalid number, date or time")) {
        ++number_refusals;
        continue;
      }
    }
    if (ours.has_value() != theirs.has_value()) fuzz::fuzz_failure("tomllib's verdict differs", text);
    if (ours && *ours != *theirs) fuzz::fuzz_failure("tomllib reads other data", text);
  }
  std::printf("%zu inputs, %zu mutated texts accepted, %zu numbers only tomllib reads; all checks passed\n",
              inputs.size(), accepted, number_refusals);
  return 0;
}
