/*
 * Exercises a TOML editor that works on text lines: a document is built from a string, changed by
 * calls that name tables and keys, and rendered back. Rendered text is compared character by
 * character, so comments, blank lines, line endings and the final line break count as results too.
 * A strict toml++ parse serves as the second opinion, both on the text put in and on the text that
 * comes out. Later tests look at the line index behind the edits, at how values and names are
 * read, and at whether a name can still be defined. The last two run over corpus files on disk.
 */
#include "providers/toml_editor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/providers/toml_test_support.hpp"

namespace quorvane {
namespace {

using test::parse_strict_toml;

// One edit case: edit runs on a document built from input, and the rendered text must equal
// expected exactly. The name labels failures, so it states the rule the row pins down.
struct EditRow {
  std::string name;
  std::string input;
  std::function<void(MiniTOML&)> edit;
  std::string expected;
};

// For rows about building and rendering alone, where a difference can only come from how lines are
// split and joined again, such as a lone LF turning into CR LF.
void no_edit(MiniTOML&) {}

// Every row's input and result must be valid TOML.
const std::vector<EditRow>& edit_rows() {
  // Built once on the first call, so the returned reference stays valid for the whole run. Whether
  // expected ends in a line break is part of each row: a document without one at the end must not
  // gain one, as with "a = 1" becoming "a = 1\nb = \"x\"".
  static const std::vector<EditRow> rows = {
      {"no edit keeps the text", "a = 1\n\n# c\n[t]\nb = 2\n", no_edit, "a = 1\n\n# c\n[t]\nb = 2\n"},
      {"CR LF pairs stay and a lone LF becomes a pair", "a = 1\r\nb = 2\nc = 3\r\n", no_edit,
       "a = 1\r\nb = 2\r\nc = 3\r\n"},
      {"key without blanks around the equals sign", "a=1\nb=2\n",
       [](MiniTOML& d) { d.set_top_string("a", "x"); }, "a = \"x\"\nb=2\n"},
      {"replacing drops indentation and trailing comment", "  model = \"old\"   # note\n[t]\n",
       [](MiniTOML& d) { d.set_top_string("model", "new"); }, "model = \"new\"\n[t]\n"},
      {"quoted key is the same key as its bare form", "[t]\n\"name\" = \"a\"\n",
       [](MiniTOML& d) { d.set_table_string("t", "name", "b"); }, "[t]\nname = \"b\"\n"},
      {"dotted key is indexed whole", "a.b = 1\nc = 2\n", [](MiniTOML& d) { d.set_top_string("a.b", "x"); },
       "a.b = \"x\"\nc = 2\n"},
      {"blanks around the dots of a key", "a . b = 1\n", [](MiniTOML& d) { d.set_top_string("a.b", "x"); },
       "a.b = \"x\"\n"},
      {"quoted key with a space", "\"a b\" = 1\n", [](MiniTOML& d) { d.set_top_string("\"a b\"", "x"); },
       "\"a b\" = \"x\"\n"},
      {"literal-quoted key with a dot", "'a.b' = 1\nc = 2\n",
       [](MiniTOML& d) { d.set_top_string("\"a.b\"", "x"); }, "\"a.b\" = \"x\"\nc = 2\n"},
      {"header with blanks inside the brackets is the same table", "[ model_providers.x ]\nname = \"X\"\n",
       [](MiniTOML& d) {
         // The header with blanks already counts as this table, so this call adds nothing, and the
         // new key lands after the last key, name. The header line itself keeps its blanks,
         // because an edit leaves untouched lines as they were written.
         d.ensure_table("model_providers.x");
         d.set_table_string("model_providers.x", "base_url", "u");
       },
       "[ model_providers.x ]\nname = \"X\"\nbase_url = \"u\"\n"},
      {"quoted header component is the same table", "[model_providers.\"x\"]\nname = \"X\"\n",
       [](MiniTOML& d) { d.set_table_string("model_providers.x", "name", "Y"); },
       "[model_providers.\"x\"]\nname = \"Y\"\n"},
      {"new top key goes directly above the first header, below comments", "a = 1\n\n# tables\n\n[t]\nb = 2\n",
       [](MiniTOML& d) { d.set_top_string("c", "x"); }, "a = 1\n\n# tables\n\nc = \"x\"\n[t]\nb = 2\n"},
      {"new top key goes above the comments that introduce the first header", "a = 1\n# tables\n[t]\n",
       [](MiniTOML& d) { d.set_top_string("c", "x"); }, "a = 1\nc = \"x\"\n# tables\n[t]\n"},
      {"new top key without tables goes before the final line break", "a = 1\n",
       [](MiniTOML& d) { d.set_top_string("b", "x"); }, "a = 1\nb = \"x\"\n"},
      {"new top key without tables and without a final line break", "a = 1",
       [](MiniTOML& d) { d.set_top_string("b", "x"); }, "a = 1\nb = \"x\""},
      {"new top key goes above an array-of-tables header", "[[hooks]]\ncmd = \"x\"\n",
       [](MiniTOML& d) { d.set_top_string("model", "m"); }, "model = \"m\"\n[[hooks]]\ncmd = \"x\"\n"},
      {"new table key goes after the last key, above the comment that introduces the next table",
       "[a]\nx = 1\n# x2 = 2\n\n# next one\n[b]\ny = 2\n", [](MiniTOML& d) { d.set_table_string("a", "z", "v"); },
       "[a]\nx = 1\nz = \"v\"\n# x2 = 2\n\n# next one\n[b]\ny = 2\n"},
      {"new key of an empty table follows its header", "[a]\n\n[b]\n",
       [](MiniTOML& d) { d.set_table_string("a", "k", "v"); }, "[a]\nk = \"v\"\n\n[b]\n"},
      {"new table leaves exactly one blank line before its header", "a = 1\n\n\n  \n",
       [](MiniTOML& d) { d.ensure_table("t"); }, "a = 1\n\n[t]\n"},
      {"new table and its keys keep the final line break", "a = 1\n",
       [](MiniTOML& d) {
         // The order matters: set_table_string does not create a table, so without this call the
         // key would be dropped silently. The final line break of the input ends up after the new
         // key and not between the header and the key.
         d.ensure_table("t");
         d.set_table_string("t", "k", "v");
       },
       "a = 1\n\n[t]\nk = \"v\"\n"},
      {"new table without a final line break", "a = 1", [](MiniTOML& d) { d.ensure_table("t"); }, "a = 1\n\n[t]"},
      {"new table in an empty document is its only line", "", [](MiniTOML& d) { d.ensure_table("t"); }, "[t]"},
      {"existing table is not added again", "[t]\n", [](MiniTOML& d) { d.ensure_table("t"); }, "[t]\n"},
      {"new table whose name needs quotes", "", [](MiniTOML& d) { d.ensure_table("model_providers.a b"); },
       "[model_providers.\"a b\"]"},
      {"removing the last table keeps the final line break", "a = 1\n\n[t]\nb = 2\n\n\n",
       [](MiniTOML& d) { d.remove_table("t"); }, "a = 1\n"},
      {"removing the last table keeps the comment paragraph after it", "a = 1\n[t]\nb = 2\n\n# trailing\n",
       [](MiniTOML& d) { d.remove_table("t"); }, "a = 1\n\n# trailing\n"},
      {"removing a table keeps the comments directly above the next header", "[a]\nx = 1\n# about b\n[b]\ny = 2\n",
       [](MiniTOML& d) { d.remove_table("a"); }, "# about b\n[b]\ny = 2\n"},
      {"removing a table takes the comments attached to its last key", "[a]\nx = 1\n# x2 = 2\n\n[b]\n",
       [](MiniTOML& d) { d.remove_table("a"); }, "[b]\n"},
      {"removing a table keeps the comments above its header apart from the next one",
       "k = 1\n# about a\n[a]\nx = 1\n\n# banner\n[b]\n", [](MiniTOML& d) { d.remove_table("a"); },
       "k = 1\n# about a\n\n# banner\n[b]\n"},
      {"a comment line inside a multi-line string is not a comment", "[a]\ns = \"\"\"\n# text\n\"\"\"\n[b]\n",
       [](MiniTOML& d) { d.remove_table("a"); }, "[b]\n"},
      {"removing a table tree takes its sub-tables and array-of-tables elements, not look-alikes",
       "[a]\nx = 1\n[a.b]\ny = 2\n[ab]\nk = 1\n[[a.list]]\nz = 1\n[c.a]\nq = 1\n[[a.list]]\nz = 2\n[ \"a\" . c ]\nw = 1\n",
       [](MiniTOML& d) { d.remove_table_tree("a"); }, "[ab]\nk = 1\n[c.a]\nq = 1\n"},
      {"removing a table tree whose root has no header of its own", "t = 1\n[a.b]\ny = 2\n\n[z]\n",
       [](MiniTOML& d) { d.remove_table_tree("a"); }, "t = 1\n\n[z]\n"},
      {"removing an absent table tree changes nothing", "[ab]\nk = 1\n",
       [](MiniTOML& d) { d.remove_table_tree("a"); }, "[ab]\nk = 1\n"},
      {"removing a table field", "[a]\nx = 1\ny = 2\n", [](MiniTOML& d) { d.remove_table_field("a", "x"); },
       "[a]\ny = 2\n"},
      {"removing a top field", "a = 1\nb = 2\n[t]\n", [](MiniTOML& d) { d.remove_top_field("a"); }, "b = 2\n[t]\n"},
      {"edits of absent tables and keys do nothing", "[a]\nx = 1\n",
       [](MiniTOML& d) {
         // Each call names a table or key that the document lacks, and each must leave the text
         // alone. In particular, setting a key in the absent table b creates neither the table nor
         // the key.
         d.set_table_string("b", "k", "v");
         d.remove_table_field("a", "zz");
         d.remove_table_field("b", "x");
         d.remove_table("c");
         d.remove_top_field("q");
       },
       "[a]\nx = 1\n"},
      {"lines of a multi-line array are neither headers nor keys",
       "[s]\nargs = [\n  [\"--root\", \"/src\"],\n  \"k = v\",\n]\n\n[t]\n",
       [](MiniTOML& d) {
         // The array holds a line that starts with a bracket and one with an equals sign, so a
         // scan of single lines would see a header and a key there. The real [t] below must be
         // found, so nothing is added, and name must go after the line with the closing bracket,
         // which is where the value of args ends.
         d.ensure_table("t");
         d.set_table_string("s", "name", "n");
       },
       "[s]\nargs = [\n  [\"--root\", \"/src\"],\n  \"k = v\",\n]\nname = \"n\"\n\n[t]\n"},
      {"replacing a multi-line array replaces all its lines",
       "[s]\nargs = [\n  [\"--root\", \"/src\"],  # ] comment\n  \"k = v\",\n]  # end\n\n[t]\n",
       [](MiniTOML& d) { d.set_table_string("s", "args", "x"); }, "[s]\nargs = \"x\"\n\n[t]\n"},
      {"lines of a multi-line string are neither headers nor keys",
       "model = \"real\"\ninstructions = \"\"\"\n[fake]\nmodel = \"fake\"\n\"\"\"\n[t]\n",
       [](MiniTOML& d) {
         // This must change the first line and not the look-alike inside the string. The second
         // call adds a key, which has to go below the closing quotes and above [t]; placed above
         // [fake], it would become part of the string.
         d.set_top_string("model", "new");
         d.set_top_string("model_provider", "p");
       },
       "model = \"new\"\ninstructions = \"\"\"\n[fake]\nmodel = \"fake\"\n\"\"\"\nmodel_provider = \"p\"\n[t]\n"},
      {"removing a multi-line literal string removes all its lines", "a = '''\nx = 1\n'''\nb = 1\n",
       [](MiniTOML& d) { d.remove_top_field("a"); }, "b = 1\n"},
      {"new key follows a multi-line string that ends its table", "[a]\ns = \"\"\"\nx\n\n\"\"\"\n\n[b]\n",
       [](MiniTOML& d) { d.set_table_string("a", "k", "v"); }, "[a]\ns = \"\"\"\nx\n\n\"\"\"\nk = \"v\"\n\n[b]\n"},
      {"escaped quote does not close a multi-line string", "s = \"\"\"\n\\\"\"\"\n[x]\n\"\"\"\n[t]\n",
       [](MiniTOML& d) { d.ensure_table("x"); }, "s = \"\"\"\n\\\"\"\"\n[x]\n\"\"\"\n[t]\n\n[x]\n"},
      {"quoting escapes every control character", "",
       [](MiniTOML& d) { d.set_top_string("k", "a\x01" "b\x7f\b\f\t\n\r\"\\\xc3\xa9"); },
       "\nk = \"a\\u0001b\\u007F\\b\\f\\t\\n\\r\\\"\\\\\xc3\xa9\""},
      {"CR LF document keeps CR LF after an edit", "a = 1\r\n[t]\r\nb = 2\r\n",
       [](MiniTOML& d) { d.set_table_string("t", "c", "x"); }, "a = 1\r\n[t]\r\nb = 2\r\nc = \"x\"\r\n"},
  };
  return rows;
}

TEST(MiniTomlTest, EditRowsGiveExpectedTextAndValidToml) {
  for (const auto& row : edit_rows()) {
    SCOPED_TRACE(row.name);
    // The input is parsed before the editor sees it, and the label tells the two parses apart, so
    // a badly written row is not mistaken for a wrong edit.
    parse_strict_toml(row.input, row.name + " (input)");
    MiniTOML doc(row.input);
    row.edit(doc);
    EXPECT_EQ(doc.render(), row.expected);
    // A match with expected shows only that the editor did what the row says. This parse also
    // shows that the row asks for valid TOML.
    parse_strict_toml(doc.render(), row.name + " (result)");
  }
}

TEST(MiniTomlTest, IndexesKeysTablesAndNestedNames) {
  const std::string text =
      "top = 1\n"
      "\"quoted\" = 2\n"
      "[model_providers]\n"
      "[model_providers.a]\n"
      "name = \"A\"\n"
      "[model_providers.a.b]\n"
      "[ model_providers . \"c d\" ]\n"
      "[[model_providers.a.list]]\n"
      "x = 1\n"
      "[other]\n";
  parse_strict_toml(text, "index input");
  MiniTOML doc(text);
  // Only keys above the first header count as top-level ones, and they are stored without quotes
  // where the bare form is enough, so "quoted" is looked up as quoted.
  EXPECT_EQ(doc.top_scalars().size(), 2u);
  EXPECT_EQ(doc.top_scalars().at("top"), 0u);
  EXPECT_EQ(doc.top_scalars().at("quoted"), 1u);
  // The result is sorted by name, not by position: the quote character sorts before the letter a,
  // so the last of the three headers comes first. The prefix table itself and the array of tables
  // are left out.
  EXPECT_EQ(doc.table_names_with_prefix("model_providers"),
            (std::vector<std::string>{"model_providers.\"c d\"", "model_providers.a", "model_providers.a.b"}));
  const auto& a = doc.tables().at("model_providers.a");
  EXPECT_EQ(a.header, 3u);
  EXPECT_EQ(a.end, 5u);
  EXPECT_EQ(a.fields.at("name"), 4u);
  // Arrays of tables share the map with plain tables but have a prefix on their key, so a lookup
  // by the bare name does not find them.
  std::string array_name = std::string(MiniTOML::kArrayTablePrefix) + "model_providers.a.list";
  EXPECT_EQ(doc.tables().at(array_name).fields.at("x"), 8u);
  // Five plain headers and the array-of-tables header; unlike the prefix search above, the order
  // list includes the latter.
  EXPECT_EQ(doc.table_order().size(), 6u);
  // The text has ten lines, and the final line break leaves an empty eleventh piece. The last
  // table runs to the end of that list, hence 11 and not 10.
  EXPECT_EQ(doc.tables().at("other").end, 11u);
  // The name is brought to its canonical form before the lookup, so the unquoted "c d" finds the
  // header that was written with quotes.
  EXPECT_TRUE(doc.has_table("model_providers.c d"));
  EXPECT_EQ(doc.table_value("model_providers.a", "name"), "A");
  EXPECT_EQ(doc.table_value("model_providers.a", "missing"), std::nullopt);
  EXPECT_EQ(doc.top_value("absent"), std::nullopt);
}

TEST(MiniTomlTest, ReadsValuesThatSpanLines) {
  // Covers the rules for line breaks in values. One directly after the opening quotes is dropped.
  // In folded, a backslash at the end of a line swallows the break and the blanks that follow,
  // while the blank before the backslash stays, which gives "one line". In the literal string raw,
  // the backslash is plain text.
  const std::string text =
      "instructions = \"\"\"\n[fake]\nmodel = \"x\"\n\"\"\"\n"
      "raw = '''\nC:\\path\n'''\n"
      "folded = \"\"\"\\\n   one \\\n   line\"\"\"\n"
      "args = [\n  \"a\", # c\n  \"b\",\n]\n";
  auto parsed = parse_strict_toml(text, "span input");
  MiniTOML doc(text);
  EXPECT_EQ(doc.top_value("instructions"), "[fake]\nmodel = \"x\"\n");
  EXPECT_EQ(doc.top_value("raw"), "C:\\path\n");
  EXPECT_EQ(doc.top_value("folded"), "one line");
  // Just instructions, raw, folded and args; the model line inside the first string must not be
  // counted as a fifth key.
  EXPECT_EQ(doc.top_scalars().size(), 4u);
  // The parse result is optional, and reading an empty one would be undefined behaviour. The
  // checks above do not need it and run either way.
  if (parsed) {
    EXPECT_EQ(doc.top_value("instructions"), (*parsed)["instructions"].value<std::string>());
    EXPECT_EQ(doc.top_value("folded"), (*parsed)["folded"].value<std::string>());
  }
}

// An unclosed multi-line construct is a one-line value: the lines after it
// are indexed as usual.
TEST(MiniTomlTest, UnclosedMultiLineValueCountsAsOneLine) {
  // This text is not valid TOML, so the strict parser is not used. Both cases are covered: a
  // string that never closes, followed by lines that must still be found, and an array left open
  // on the last line, whose value is then just "[".
  MiniTOML doc("s = \"\"\"never closed\nmodel = \"m\"\n[t]\nk = 1\nargs = [\n");
  EXPECT_EQ(doc.top_value("model"), "m");
  EXPECT_TRUE(doc.has_table("t"));
  EXPECT_EQ(doc.table_value("t", "k"), "1");
  EXPECT_EQ(doc.table_value("t", "args"), "[");
}

struct ValueRow {
  std::string text;
  std::string expected;
  // False does not always mean invalid: numbers, booleans and arrays are good TOML, but toml++
  // does not read them as strings, while the editor returns their text.
  bool valid_toml;  // when true, toml++ must read the same string
};

TEST(MiniTomlTest, ParseValueRows) {
  const std::vector<ValueRow> rows = {
      {"\"plain\"", "plain", true},
      {"  \"a\\\"b\"  # comment", "a\"b", true},
      {"\"tab\\there\\nnext\"", "tab\there\nnext", true},
      {"\"\\b\\f\\r\\\\\"", "\b\f\r\\", true},
      {"\"caf\\u00E9 \\U0001F600\"", "caf\xc3\xa9 \xf0\x9f\x98\x80", true},
      {"\"\\u0041\"", "A", true},
      {"'C:\\path\\n'", "C:\\path\\n", true},
      {"'it''", "it", false},
      {"\"\"\"abc\"\"\"", "abc", true},
      {"\"\"\"a\"\"\"\"", "a\"", true},
      {"'''ab'c'''", "ab'c", true},
      {"\"\"\"\nline1\n  line2\"\"\"", "line1\n  line2", true},
      {"\"unterminated", "unterminated", false},
      {"\"bad \\uZZZZ\"", "bad uZZZZ", false},
      {"5 # five", "5", false},
      {"true", "true", false},
      {"[1, \"#\", 2] # c", "[1, \"#\", 2]", false},
      {"", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(MiniTOML::parse_value(row.text), row.expected);
    // Reading the same text as part of a whole line must give the same result, including an empty
    // string when nothing follows the equals sign.
    EXPECT_EQ(MiniTOML::value_of("k = " + row.text), row.expected);
    if (row.valid_toml) {
      auto parsed = parse_strict_toml("k = " + row.text, row.text);
      if (parsed) {
        EXPECT_EQ((*parsed)["k"].value<std::string>(), row.expected);
      }
    }
  }
  // A line without an equals sign has no value at all, which is kept apart from an empty value. In
  // the next check, the equals sign inside the quoted key must not be taken for the separator.
  EXPECT_EQ(MiniTOML::value_of("no equals sign"), std::nullopt);
  EXPECT_EQ(MiniTOML::value_of("\"a=b\" = \"v\""), "v");
}

// Whatever text is written, the line is valid TOML, toml++ reads back the
// same text, and so does the editor.
TEST(MiniTomlTest, QuotedValuesRoundTripThroughStrictParser) {
  // A fixed seed makes each run try the same 300 texts. The raw generator output is reduced with
  // %, because the standard fixes the numbers of mt19937 but not those of its distributions.
  std::mt19937 rng(20240501);
  const std::vector<std::string> fragments = {"\\", "\"", "'", "\n", "\r", "\r\n", "\t", "\b", "\f", "\x7f",
                                           "\x1b[31m", "#", "=", "[x]", "\"\"\"", "\xc3\xa9", "\xe4\xb8\xad",
                                           "\xf0\x9f\x98\x80", "\\u0041", " ", "a"};
  for (int n = 0; n < 300; ++n) {
    std::string text;
    // Between 0 and 11 pieces, so the empty string is tried as well.
    int len = static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) {
      // About one piece in four is a raw control character from 0 to 31, NUL included, which TOML
      // allows in a quoted string only as an escape, the tab aside.
      if (rng() % 4 == 0) {
        text += static_cast<char>(rng() % 32);
      } else {
        text += fragments[rng() % fragments.size()];
      }
    }
    MiniTOML doc("[t]\n");
    doc.set_table_string("t", "v", text);
    auto parsed = parse_strict_toml(doc.render(), "quoted value");
    // ASSERT ends the test here, since the next line dereferences the optional.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)["t"]["v"].value<std::string>(), text);
    EXPECT_EQ(doc.table_value("t", "v"), text);
  }
  // Invalid UTF-8 is written as U+FFFD so the file stays valid.
  MiniTOML doc("");
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape. The stray byte becomes the three bytes EF BF BD, so this is a case where the text does
  // not come back as given.
  doc.set_top_string("k", "a\xff" "b");
  auto parsed = parse_strict_toml(doc.render(), "invalid UTF-8");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["k"].value<std::string>(), "a\xef\xbf\xbd" "b");
}

// Names an edit would define a second time: a plain value where a table,
// an array of tables or dotted keys are, a table where a key or an array of
// tables is.
TEST(MiniTomlTest, TellsWhetherANameIsFree) {
  struct Row {
    std::string text;
    std::string table;  // empty: a top-level key
    std::string key;    // empty: the table itself
    bool free;
  };
  // Free means that the edit would leave valid TOML, not that the name is unused. A key with a
  // plain value is free because setting it replaces the line, and [p] is free where only [p.sub]
  // exists because TOML lets the parent be defined later. Names are compared by whole component,
  // so model_providers does not block model, and dotted keys count from their own table, so
  // model.x under [profiles.fast] does not block a top-level model.
  const std::vector<Row> rows = {
      {"model = \"m\"\n[t]\n", "", "model", true},
      {"[model]\nname = \"o3\"\n", "", "model", false},
      {"[[model]]\nname = \"o3\"\n", "", "model", false},
      {"[model.x]\n", "", "model", false},
      {"model.x = 1\n", "", "model", false},
      {"[model_providers]\nx = 1\n", "", "model", true},
      {"[profiles.fast]\nmodel.x = 1\n", "", "model", true},
      {"[p]\nname = \"A\"\n", "p", "name", true},
      {"[p]\nname.first = \"A\"\n", "p", "name", false},
      {"[p]\n[p.name]\nfirst = \"A\"\n", "p", "name", false},
      {"p.name = \"A\"\n[q]\n", "p", "name", false},
      {"[p]\nk = 1\n", "p", "", true},
      {"[p.sub]\nk = 1\n", "p", "", true},
      {"[p]\nk.x = 1\n[p.sub]\nk.y = 2\n", "p", "", true},
      {"[[p]]\nk = 1\n", "p", "", false},
      {"[[a]]\nk = 1\n", "a.p", "", false},
      {"a.p.k = 1\n", "a.p", "", false},
      {"a.p = { k = 1 }\n", "a.p", "", false},
      {"a = 1\n", "a.p", "", false},
      {"[a]\np = { k = 1 }\n", "a.p", "", false},
      {"[a]\nq = { k = 1 }\n[a.p]\n", "a.p", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " / " + row.table + " / " + row.key);
    parse_strict_toml(row.text, "input");
    MiniTOML doc(row.text);
    // An empty key asks about the table itself; otherwise an empty table name stands for the top
    // level.
    EXPECT_EQ(row.key.empty() ? doc.can_define_table(row.table) : doc.can_set_value(row.table, row.key), row.free);
  }
}

TEST(MiniTomlTest, ReadsInlineTables) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // An empty inline table gives an empty list, which differs from the nullopt given for text that
  // is not an inline table.
  EXPECT_EQ(MiniTOML::inline_table_entries("{}"), Entries{});
  // Commas and braces inside strings or nested values do not split entries, and the comment after
  // the closing brace is ignored. Keys come back in canonical form, so 'b.c' turns into "b.c" with
  // double quotes, while values stay raw text with their own quotes.
  EXPECT_EQ(MiniTOML::inline_table_entries(
                "{ name = \"A, }\" , 'b.c' = [1, {x = 2}], d.e = { f = 'g' }, n = 5 }  # note"),
            (Entries{{"name", "\"A, }\""}, {"\"b.c\"", "[1, {x = 2}]"}, {"d.e", "{ f = 'g' }"}, {"n", "5"}}));
  // Braces inside a quoted string do not make a table. The three checks after it cover a missing
  // closing brace, a missing value and a missing comma; each gives nullopt for the whole text and
  // no partial list.
  EXPECT_EQ(MiniTOML::inline_table_entries("\"{ not = 1 }\""), std::nullopt);
  EXPECT_EQ(MiniTOML::inline_table_entries("{ a = 1"), std::nullopt);
  EXPECT_EQ(MiniTOML::inline_table_entries("{ a = }"), std::nullopt);
  EXPECT_EQ(MiniTOML::inline_table_entries("{ a = \"x\" b = 2 }"), std::nullopt);
  // Only dots outside quotes separate components, and a component that needs its quotes keeps
  // them, so the dot in "a.b" cannot be mistaken for a separator later.
  EXPECT_EQ(MiniTOML::name_components("model_providers.\"a.b\".c"),
            (std::vector<std::string>{"model_providers", "\"a.b\"", "c"}));
  MiniTOML doc("k = { a = 1 } # c\n[t]\nv = [\n  1,\n]\n");
  // value_text returns the source text after the equals sign, trailing comment included, and joins
  // the lines of a value that spans several. The empty table name means the top level.
  EXPECT_EQ(doc.value_text("", "k"), "{ a = 1 } # c");
  EXPECT_EQ(doc.value_text("t", "v"), "[\n  1,\n]");
  EXPECT_EQ(doc.value_text("t", "zz"), std::nullopt);
}

TEST(MiniTomlTest, CanonicalNames) {
  // Different spellings of one name must end up equal, since lookups compare this form. Quotes go
  // when the component can be bare and become double quotes otherwise. A bare key takes only ASCII
  // letters, digits, - and _, so the accented name gets quotes.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"model_providers.x", "model_providers.x"},
      {" model_providers . x ", "model_providers.x"},
      {"model_providers.\"x\"", "model_providers.x"},
      {"model_providers.'a.b'", "model_providers.\"a.b\""},
      {"model_providers.a b", "model_providers.\"a b\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(MiniTOML::canonical_name(in), out) << in;
}

TEST(MiniTomlTest, CorpusRoundTripsUnchanged) {
  for (const auto& name : test::codex_corpus_names()) {
    std::string lf = test::read_text(test::codex_corpus_dir() / name);
    // An empty text could round trip without proving anything, so it stops the test.
    ASSERT_FALSE(lf.empty()) << name;
    // Each file is tried with both kinds of line ending. A file mixing the two could not pass,
    // because a lone LF in a CR LF document is rendered as a pair.
    for (const std::string& text : {lf, test::to_crlf(lf)}) {
      SCOPED_TRACE(name);
      parse_strict_toml(text, name);
      EXPECT_EQ(MiniTOML(text).render(), text);
    }
  }
}

// Lines inside the corpus's multi-line values never show up as keys or
// tables.
TEST(MiniTomlTest, CorpusMultiLineValuesHideTheirLines) {
  MiniTOML doc(test::read_text(test::codex_corpus_dir() / "multiline.toml"));
  EXPECT_FALSE(doc.has_table("not_a_table"));
  EXPECT_FALSE(doc.has_table("model_providers.fake"));
  // The exact list matters: a header look-alike picked up from inside a string would appear as an
  // extra name.
  EXPECT_EQ(doc.table_names_with_prefix("model_providers"), std::vector<std::string>{"model_providers.gw"});
  EXPECT_EQ(doc.top_value("model"), std::nullopt);
  EXPECT_EQ(doc.top_value("model_provider"), std::nullopt);
  // Hiding the inner lines must not hide real keys, so keys at the top level and in the table are
  // read as well.
  EXPECT_EQ(doc.top_value("experimental_bearer_token"), "sk-top-level");
  EXPECT_EQ(doc.table_value("model_providers.gw", "wire_api"), "responses");
  EXPECT_EQ(doc.table_value("model_providers.gw", "name"), "Gateway");
  // An exact count also catches inner lines indexed under names that the checks above do not ask
  // for.
  EXPECT_EQ(doc.tables().at("model_providers.gw").fields.size(), 5u);
}

}  // namespace
}  // namespace quorvane
