// tarnwell.h and the units that make the aliases are written by hand; these
// checks hold them to the export table, so that a name cannot be added in
// one place and forgotten in another: every own entry is declared and
// mapped to its implementation under each of its names, every further name
// is made in the unit that defines the entry, and nothing is declared,
// mapped or aliased that the table lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <export_rows.h>

namespace {

using export_table::export_kind;
using export_table::export_row;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Comments may name calls in passing; only the code counts.
std::string without_comments(const std::string& text) {
  std::string code;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text.compare(pos, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", pos + 2);
      pos = end == std::string::npos ? text.size() : end + 2;
      code += ' ';
    } else if (text.compare(pos, 2, "//") == 0) {
      pos = text.find('\n', pos);
      if (pos == std::string::npos) pos = text.size();
    } else {
      code += text[pos++];
    }
  }
  return code;
}

std::string header_code() {
  return without_comments(
      read_file(std::filesystem::path(TARNWELL_SOURCE_DIR) / "include" / "tarnwell.h"));
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Every place where word stands as a whole word, followed by "(" after
// blanks: each gets the position of that "(".
template <class Each>
void for_each_call(const std::string& code, const std::string& word, Each each) {
  for (std::size_t at = code.find(word); at != std::string::npos; at = code.find(word, at + 1)) {
    if (at > 0 && is_name_char(code[at - 1])) continue;
    std::size_t pos = at + word.size();
    if (pos < code.size() && is_name_char(code[pos])) continue;
    while (pos < code.size() && std::isspace(static_cast<unsigned char>(code[pos]))) ++pos;
    if (pos < code.size() && code[pos] == '(') each(at, pos);
  }
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool is_own(const export_row& row) { return row.kind != export_kind::forward; }

// The top-level arguments of the macro call whose "(" is at open.
std::vector<std::string> macro_arguments(const std::string& code, std::size_t open) {
  std::vector<std::string> arguments(1);
  int depth = 0;
  for (std::size_t pos = open; pos < code.size(); ++pos) {
    const char c = code[pos];
    if (c == '(' && depth++ == 0) continue;
    if (c == ')' && --depth == 0) break;
    if (c == ',' && depth == 1) {
      arguments.emplace_back();
      continue;
    }
    arguments.back() += c;
  }
  for (std::string& argument : arguments) {
    argument.erase(0, argument.find_first_not_of(" \t\n"));
    argument.erase(argument.find_last_not_of(" \t\n") + 1);
  }
  return arguments;
}

// The names that TARNWELL_DECLARE(ret, name, params) or a form of it
// declares, and the variables declared as "extern <type> tarnwell_<name>;";
// the macros' own definitions are skipped.
std::vector<std::string> declared_names(const std::string& code) {
  const std::string prefix = "tarnwell_";
  std::vector<std::string> names;
  std::istringstream lines(code);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> words = words_of(line);
    if (words.empty() || words.back().rfind(prefix, 0) != 0 || words.back().back() != ';') continue;
    bool is_extern = false;
    for (const std::string& word : words) is_extern = is_extern || word == "extern";
    const std::string& last = words.back();
    if (is_extern) names.push_back(last.substr(prefix.size(), last.size() - prefix.size() - 1));
  }
  for (const char* macro : {"TARNWELL_DECLARE", "TARNWELL_DECLARE_DATA"}) {
    for_each_call(code, macro, [&](std::size_t at, std::size_t open) {
      const std::size_t line_start = code.rfind('\n', at);
      const std::size_t from = line_start == std::string::npos ? 0 : line_start;
      if (code.substr(from, at - from).find("#define") != std::string::npos) return;
      const std::vector<std::string> arguments = macro_arguments(code, open);
      if (arguments.size() >= 2) names.push_back(arguments[1]);
    });
  }
  return names;
}

// Every own entry is declared; so may be forwarders that a POSIX spelling
// of the header maps onto.
TEST(TableSources, TheHeaderDeclaresTheOwnEntriesAndOnlyEntriesOfTheTable) {
  std::set<std::string> expected;
  std::set<std::string> in_table;
  for (const export_row& row : export_table::rows) {
    if (is_own(row)) expected.insert(row.names[0]);
    in_table.insert(row.names[0]);
  }

  std::set<std::string> declared;
  for (const std::string& name : declared_names(header_code())) {
    EXPECT_TRUE(declared.insert(name).second) << name << " is declared twice";
  }

  for (const std::string& name : expected)
    EXPECT_TRUE(declared.count(name)) << name << " is not declared";
  for (const std::string& name : declared)
    EXPECT_TRUE(in_table.count(name)) << name << " is declared but not in the table";
}

// The names, without the prefix, of the header's own inline functions
// tarnwell_<name>(...).
std::vector<std::string> header_inline_functions(const std::string& code) {
  std::vector<std::string> names;
  const std::string marker = "static inline";
  for (std::size_t at = code.find(marker); at != std::string::npos;
       at = code.find(marker, at + 1)) {
    const std::size_t open = code.find('(', at);
    if (open == std::string::npos) break;
    std::size_t end = open;
    while (end > at && std::isspace(static_cast<unsigned char>(code[end - 1]))) --end;
    std::size_t begin = end;
    while (begin > at && is_name_char(code[begin - 1])) --begin;
    const std::string name = code.substr(begin, end - begin);
    if (name.rfind("tarnwell_", 0) == 0)
      names.push_back(name.substr(std::string("tarnwell_").size()));
  }
  return names;
}

TEST(TableSources, EveryNameIsMappedToItsEntryAndNoOtherIs) {
  std::map<std::string, std::string> expected;  // public spelling -> entry
  for (const export_row& row : export_table::rows)
    if (is_own(row))
      for (const std::string& name : row.names) expected[name] = row.names[0];

  // #define <name> tarnwell_<entry>, or a call spelling
  // #define <name>(...) ..., whose first tarnwell_<entry> is the entry it
  // reaches (a refusal names none).
  std::map<std::string, std::string> mapped;
  std::istringstream lines(header_code());
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> words = words_of(line);
    const std::string call_form = "(...)";
    if (words.size() >= 3 && words[0] == "#define" && words[1].size() > call_form.size() &&
        words[1].compare(words[1].size() - call_form.size(), call_form.size(), call_form) == 0) {
      const std::size_t body = line.find(call_form) + call_form.size();
      std::size_t at = line.find("tarnwell_", body);
      while (at != std::string::npos && is_name_char(line[at - 1]))
        at = line.find("tarnwell_", at + 1);
      if (at == std::string::npos) continue;
      std::size_t end = at;
      while (end < line.size() && is_name_char(line[end])) ++end;
      mapped[words[1].substr(0, words[1].size() - call_form.size())] = line.substr(
          at + std::string("tarnwell_").size(), end - at - std::string("tarnwell_").size());
    } else if (words.size() == 3 && words[0] == "#define" && words[2].rfind("tarnwell_", 0) == 0) {
      mapped[words[1]] = words[2].substr(std::string("tarnwell_").size());
    }
  }

  for (const auto& [name, entry] : expected) {
    const auto it = mapped.find(name);
    if (it == mapped.end()) {
      ADD_FAILURE() << name << " has no mapping in tarnwell.h";
    } else {
      EXPECT_EQ(it->second, entry) << name << " is mapped to the wrong entry";
    }
  }
  // A POSIX spelling outside the table (sigprocmask, kill, sigaction) maps
  // onto an entry of the table or onto an inline function of the header.
  std::set<std::string> targets;
  for (const export_row& row : export_table::rows) targets.insert(row.names[0]);
  for (const std::string& name : header_inline_functions(header_code())) targets.insert(name);
  for (const auto& [name, entry] : mapped) {
    if (expected.count(name)) continue;
    EXPECT_TRUE(targets.count(entry))
        << name << " is mapped to tarnwell_" << entry
        << ", which is neither an entry of the table nor defined in the header";
  }
}

// The unit defines tarnwell_<entry>: its name, a parameter list and a body.
bool defines(const std::string& code, const std::string& entry) {
  bool found = false;
  for_each_call(code, "tarnwell_" + entry, [&](std::size_t, std::size_t open) {
    int depth = 0;
    std::size_t pos = open;
    for (; pos < code.size(); ++pos) {
      if (code[pos] == '(') ++depth;
      if (code[pos] == ')' && --depth == 0) break;
    }
    while (++pos < code.size() && std::isspace(static_cast<unsigned char>(code[pos]))) {
    }
    if (pos < code.size() && code[pos] == '{') found = true;
  });
  return found;
}

TEST(TableSources, AliasesAreMadeInTheUnitThatDefinesTheEntry) {
  std::set<std::pair<std::string, std::string>> expected;  // (entry, alias)
  for (const export_row& row : export_table::rows)
    if (row.kind == export_kind::code)
      for (std::size_t i = 1; i < row.names.size(); ++i)
        expected.emplace(row.names[0], row.names[i]);
  ASSERT_FALSE(expected.empty());

  std::set<std::pair<std::string, std::string>> made;
  const std::filesystem::path sources = std::filesystem::path(TARNWELL_SOURCE_DIR) / "src";
  for (const auto& file : std::filesystem::recursive_directory_iterator(sources)) {
    if (file.path().extension() != ".cpp") continue;
    const std::string code = without_comments(read_file(file.path()));
    for_each_call(code, "TARNWELL_ALIAS", [&](std::size_t, std::size_t open) {
      const std::vector<std::string> arguments = macro_arguments(code, open);
      const std::string prefix = "tarnwell_";
      if (arguments.size() != 2 || arguments[0].rfind(prefix, 0) != 0) return;  // the macro itself
      const std::string entry = arguments[0].substr(prefix.size());
      made.emplace(entry, arguments[1]);
      EXPECT_TRUE(defines(code, entry)) << file.path().filename() << " makes " << arguments[1]
                                        << " but does not define tarnwell_" << entry;
    });
  }
  for (const auto& [entry, name] : expected)
    EXPECT_TRUE(made.count({entry, name})) << name << " of " << entry << " is never made";
  for (const auto& [entry, name] : made)
    EXPECT_TRUE(expected.count({entry, name})) << name << " of " << entry << " is not in the table";
}

}  // namespace
