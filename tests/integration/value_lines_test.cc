// The lines written for values, through the headless harness: every value a
// command writes reads back, through a rescan, as the value stored (white
// space at its ends between double quotes), or is refused before anything is
// written; and no write changes, removes or moves a line of a value that goes
// on past its line, puts a line among its lines, or puts one below a line
// whose quote nothing closes. Files are checked byte for byte, refusals also
// on the inode, the stored hash and the snapshots.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/command_args.h"
#include "support/integration_suite.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kOpensUnclosed =
    err_reply("env value opens a quote that its line does not close: edit it in the file itself");
const std::string kLeavesOpen = err_reply(
    "env value must not open a quote that it does not close: other tools would read the lines after it as "
    "part of the value");
const std::string kLosesQuotes =
    err_reply("env value must not begin and end with the same quote: the file would read it without them");
const std::string kCut =
    err_reply("env value must not contain \" #\": the file would read the rest as a comment");

std::string project_of(const json& detail) {
  return detail["project"]["id"].get<std::string>();
}

class ValueLinesIntegration : public HarnessSuite {
 protected:
  static void SetUpTestSuite() { start_seeded_suite("value lines passphrase"); }
  static void TearDownTestSuite() { end_suite(); }

  static std::string rescan(const json& detail) {
    return call("rescan_project", project_args(project_of(detail)));
  }
};

// What a refused call must leave: the file byte for byte (the same inode: it
// was not even replaced by its own text), its stored hash, no snapshot.
struct Untouched {
  std::string text;
  ino_t inode;
  std::string hash;
  std::int64_t snapshots;
};

TEST_F(ValueLinesIntegration, EveryValueWrittenReadsBackAsStoredOrIsRefused) {
  struct Case {
    std::string value;
    std::string written;  // after "KEY="; unused when refused
    std::string refusal;  // empty: written
  };
  const std::vector<Case> cases = {
      {"plain", "plain", ""},
      {"", "", ""},
      {" padded ", "\" padded \"", ""},
      {"\tTabbed", "\"\tTabbed\"", ""},
      {"trailing\t", "\"trailing\t\"", ""},
      {"   ", "\"   \"", ""},
      {"    single quotes    !", "\"    single quotes    !\"", ""},
      {"it's \"in\" here", "it's \"in\" here", ""},
      {" \"x\" ", "\" \"x\" \"", ""},
      {" 'x", "\" 'x\"", ""},
      {"\"a\"b", "\"a\"b", ""},
      {"a#b", "a#b", ""},
      {"\"fully quoted\"", "", kLosesQuotes},
      {"'single'", "", kLosesQuotes},
      {"''", "", kLosesQuotes},
      {"a #b", "", kCut},
      {" #", "", kCut},
      {"\"abc", "", kLeavesOpen},
      {"'", "", kLeavesOpen},
      {"\"it's", "", kLeavesOpen},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("[" + c.value + "]");
    const std::string name = "values-" + std::to_string(i);
    const json detail = import_project(name, {{".env", "A=1\n"}, {".env.example", "G=\n"}});
    const std::string file = file_id(detail, ".env");
    const std::string a = entry_id(detail, ".env", "A");
    const fs::path env = root(name) / ".env";
    const Untouched before{read_file(env), inode_of(env), stored_hash(file),
                           project_snapshots(project_of(detail))};

    const std::string updated = call("update_env_value", update_args(a, c.value));
    const std::string added = call("add_env_entry", add_args(file, "K", c.value));
    const std::string generated =
        call("generate_from_example", generate_args(file_id(detail, ".env.example"), file, c.value));
    if (!c.refusal.empty()) {
      EXPECT_EQ(updated, c.refusal);
      EXPECT_EQ(added, c.refusal);
      EXPECT_EQ(generated, c.refusal);
      EXPECT_EQ(read_file(env), before.text);
      EXPECT_EQ(inode_of(env), before.inode);
      EXPECT_EQ(stored_hash(file), before.hash);
      EXPECT_EQ(project_snapshots(project_of(detail)), before.snapshots);
      EXPECT_EQ(call("reveal_env_value", reveal_args(a)), "ok\t\"1\"");
      continue;
    }
    ASSERT_TRUE(updated.starts_with("ok\t")) << updated;
    ASSERT_TRUE(added.starts_with("ok\t")) << added;
    ASSERT_TRUE(generated.starts_with("ok\t")) << generated;
    // The generated entry reaches the file through the writer.
    const json after = ok_json(call("get_project_detail", project_args(project_of(detail))));
    const std::string k = entry_id(after, ".env", "K");
    const std::string g = entry_id(after, ".env", "G");
    ASSERT_TRUE(call("write_env_file", write_args(file, {g})).starts_with("ok\t"));
    EXPECT_EQ(read_file(env), "A=" + c.written + "\nK=" + c.written + "\nG=" + c.written + "\n");

    // The file read again gives every value as it was stored.
    ASSERT_TRUE(rescan(detail).starts_with("ok\t"));
    const json rescanned = ok_json(call("get_project_detail", project_args(project_of(detail))));
    EXPECT_EQ(file_of(rescanned, ".env").value("parse_issues", json()), json::array());
    for (const std::string& id : {a, k, g}) {
      EXPECT_EQ(call("reveal_env_value", reveal_args(id)), "ok\t" + json(c.value).dump());
    }
  }
}

// Values as a scan stores them go back through write_env_file by the same
// rule: white space at an end is quoted again, and a value that would not
// read back as stored is refused.
TEST_F(ValueLinesIntegration, WriteEnvFileWritesScannedValuesByTheSameRule) {
  const std::string text = "S=\" padded \"\nT='  x  '\nC=\"'x' #c\"\nQ=\"\n";
  const json detail = import_project("scanned", {{".env", text}});
  const std::string file = file_id(detail, ".env");
  const fs::path env = root("scanned") / ".env";
  auto id = [&](const std::string& key) { return entry_id(detail, ".env", key); };
  EXPECT_EQ(call("reveal_env_value", reveal_args(id("C"))), "ok\t\"'x'\"");

  const Untouched before{text, inode_of(env), stored_hash(file), project_snapshots(project_of(detail))};
  EXPECT_EQ(call("write_env_file", write_args(file, {id("S"), id("C")})), kLosesQuotes);
  EXPECT_EQ(call("write_env_file", write_args(file, {id("Q")})), kLeavesOpen);
  EXPECT_EQ(read_file(env), before.text);
  EXPECT_EQ(inode_of(env), before.inode);
  EXPECT_EQ(stored_hash(file), before.hash);

  ASSERT_TRUE(call("write_env_file", write_args(file, {id("S"), id("T")})).starts_with("ok\t"));
  EXPECT_EQ(read_file(env), "S=\" padded \"\nT=\"  x  \"\nC=\"'x' #c\"\nQ=\"\n");
  ASSERT_TRUE(rescan(detail).starts_with("ok\t"));
  EXPECT_EQ(call("reveal_env_value", reveal_args(id("T"))), "ok\t\"  x  \"");
}

// A value over several lines: TEST's quote runs to X's line, CERT's to its
// last line, across a line that reads as the entry abc. None of those lines
// is changed, removed or moved, nor is a line put among them; the other
// entries are edited as before.
TEST_F(ValueLinesIntegration, NoWriteBreaksAValueThatSpansSeveralLines) {
  const std::string test = "TEST=\"a=b\nX=y\"\n";
  const std::string cert = "CERT=\"-----BEGIN CERTIFICATE-----\nMIIB\nabc==\n-----END CERTIFICATE-----\"\n";
  const std::string text = "A=1\n" + test + cert + "B=2\n";
  struct Call {
    std::string name;
    std::string args;
  };
  struct Case {
    std::string what;
    std::function<Call(const json&)> call;
    std::string expected;  // the file after; empty: refused
  };
  auto id = [](const json& d, const std::string& key) { return entry_id(d, ".env", key); };
  auto file = [](const json& d) { return file_id(d, ".env"); };
  auto update = [&](const std::string& key, const std::string& value) {
    return [=](const json& d) { return Call{"update_env_value", update_args(id(d, key), value)}; };
  };
  auto remove = [&](const std::string& key) {
    return [=](const json& d) { return Call{"delete_env_entry", delete_args(id(d, key))}; };
  };
  auto write = [&](const std::string& key) {
    return [=](const json& d) { return Call{"write_env_file", write_args(file(d), {id(d, key)})}; };
  };
  auto order = [&](const std::vector<std::string>& keys) {
    return [=](const json& d) {
      std::vector<std::string> ids;
      for (const std::string& key : keys) ids.push_back(id(d, key));
      return Call{"reorder_env_entries", reorder_args(file(d), ids)};
    };
  };
  const std::vector<Case> cases = {
      {"update the closing line", update("X", "new"), ""},
      {"update the first line", update("TEST", "one line"), ""},
      {"update a certificate's inner line", update("abc", "x"), ""},
      {"delete the closing line", remove("X"), ""},
      {"delete a certificate's inner line", remove("abc"), ""},
      {"write the closing line", write("X"), ""},
      {"write a certificate's inner line", write("abc"), ""},
      {"move the closing line out", order({"X", "A", "TEST", "CERT", "abc", "B"}), ""},
      {"move the first line", order({"A", "X", "TEST", "CERT", "abc", "B"}), ""},
      {"move a line below the first line", order({"TEST", "A", "X", "CERT", "abc", "B"}), ""},
      {"move a line below a certificate's inner line", order({"TEST", "X", "CERT", "abc", "A", "B"}), ""},
      // Around the values, every edit goes on.
      {"update a line outside", update("B", " 3 "), "A=1\n" + test + cert + "B=\" 3 \"\n"},
      {"delete a line outside", remove("A"), test + cert + "B=2\n"},
      {"move a line above them", order({"B", "A", "TEST", "X", "CERT", "abc"}), "B=2\nA=1\n" + test + cert},
      {"move a line below a closing line", order({"TEST", "X", "A", "CERT", "abc", "B"}),
       test + "A=1\n" + cert + "B=2\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string name = "spans-" + std::to_string(i);
    const json detail = import_project(name, {{".env", text}});
    const fs::path env = root(name) / ".env";
    const Untouched before{text, inode_of(env), stored_hash(file(detail)),
                           project_snapshots(project_of(detail))};
    const Call call_of_case = c.call(detail);
    const std::string reply = call(call_of_case.name, call_of_case.args);
    if (c.expected.empty()) {
      EXPECT_EQ(reply, kOpensUnclosed);
      EXPECT_EQ(read_file(env), before.text);
      EXPECT_EQ(inode_of(env), before.inode);
      EXPECT_EQ(stored_hash(file(detail)), before.hash);
      EXPECT_EQ(project_snapshots(project_of(detail)), before.snapshots);
      continue;
    }
    ASSERT_TRUE(reply.starts_with("ok\t")) << reply;
    EXPECT_EQ(read_file(env), c.expected);
  }
}

// A line that opens a quote that no later line closes: other tools read every
// line below it as part of its value, so nothing is put there, and nothing
// written below it may close that quote.
TEST_F(ValueLinesIntegration, NothingIsPutBelowALineWhoseQuoteNothingCloses) {
  const std::string text = "A=1\nQ=\"\n";
  const json detail = import_project("open-last", {{".env", text}, {".env.example", "A=\nNEW=\n"}});
  const std::string file = file_id(detail, ".env");
  const std::string example = file_id(detail, ".env.example");
  const fs::path env = root("open-last") / ".env";
  const Untouched before{text, inode_of(env), stored_hash(file), project_snapshots(project_of(detail))};
  auto untouched = [&] {
    EXPECT_EQ(read_file(env), before.text);
    EXPECT_EQ(inode_of(env), before.inode);
    EXPECT_EQ(stored_hash(file), before.hash);
  };

  EXPECT_EQ(call("add_env_entry", add_args(file, "NEW", "x")), kOpensUnclosed);
  untouched();
  EXPECT_EQ(call("add_missing_keys_from_example", missing_args(example, file, "placeholder")),
            kOpensUnclosed);
  untouched();
  EXPECT_EQ(project_snapshots(project_of(detail)), before.snapshots);
  // Generating touches no file; writing the generated entry would append it.
  ASSERT_TRUE(call("generate_from_example", generate_args(example, file, "x")).starts_with("ok\t"));
  const json generated = ok_json(call("get_project_detail", project_args(project_of(detail))));
  EXPECT_EQ(call("write_env_file", write_args(file, {entry_id(generated, ".env", "NEW")})), kOpensUnclosed);
  untouched();
  // A line above it is still written in place.
  ASSERT_TRUE(call("update_env_value", update_args(entry_id(detail, ".env", "A"), "2")).starts_with("ok\t"));
  EXPECT_EQ(read_file(env), "A=2\nQ=\"\n");

  // Below it, a line may change, but not so that it closes the quote.
  const json below = import_project("open-above", {{".env", "Q=\"\nB=1\n"}});
  const std::string b = entry_id(below, ".env", "B");
  const fs::path below_env = root("open-above") / ".env";
  EXPECT_EQ(call("update_env_value", update_args(b, "x\"y")), kOpensUnclosed);
  EXPECT_EQ(read_file(below_env), "Q=\"\nB=1\n");
  ASSERT_TRUE(call("update_env_value", update_args(b, "x'y")).starts_with("ok\t"));
  EXPECT_EQ(read_file(below_env), "Q=\"\nB=x'y\n");
}

}  // namespace
}  // namespace keyloft
