/*
 * Checks the texts that cross between the page and the shell: calls read from the page, replies
 * and events written to it, and the addresses accepted as the application's own. Most cases
 * compare whole strings, since the scripts on the other side depend on the exact shape. The last
 * test ties the page script to the hash written down for it.
 */
#include "shell/channel/page_bridge.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <span>
#include <string>

#include "shared/base64.h"

namespace keyloft {
namespace {

std::optional<BridgeCall> read_call(std::string_view text) {
  BridgeCall call;
  if (!parse_bridge_call(text, call)) return std::nullopt;
  return call;
}

TEST(PageBridge, ReadsACallAsExactlyANameAndTheTextOfItsArguments) {
  std::optional<BridgeCall> call = read_call(R"(["unlock_workspace","{\"passphrase\":\"p w\"}"])");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "unlock_workspace");
  EXPECT_EQ(call->args_json, R"({"passphrase":"p w"})");

  // The arguments stay text: however they nest, they are read only by the
  // command that takes them.
  const std::string deep(100'000, '[');
  // The 100,000 brackets sit inside a JSON string here, so the outer reader sees one text and no
  // nesting at all.
  call = read_call("[\"event:emit\"," + std::string("\"") + deep + "\"]");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args_json, deep);

  // The length 21 (10 + 1 + 10) keeps the NUL and the second call in the text; without it the
  // string would end at the NUL and leave a well-formed call.
  for (const std::string& malformed : {
           std::string(""),
           std::string("not json"),
           std::string(R"({"name":"x","args":"{}"})"),
           std::string(R"(["x"])"),
           std::string(R"(["x","{}","more"])"),
           std::string(R"(["x",{}])"),
           std::string(R"([1,"{}"])"),
           std::string(R"(["x","{}"] trailing)"),
           std::string("[\"x\",\"{}\"]\0[\"y\",\"{}\"]", 21),
           std::string(R"(["x","{}"],["y","{}"])"),
           "[" + std::string(100'000, '[') + "\"x\",\"{}\"]",
       }) {
    EXPECT_FALSE(read_call(malformed)) << malformed.substr(0, 40);
  }
}

TEST(PageBridge, WrapsRepliesAndEventsForThePageWorld) {
  EXPECT_EQ(bridge_reply_envelope(CommandReply(true, R"({"a":1})")), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(bridge_reply_envelope(CommandReply::failure("no \"such\" thing")),
            R"({"ok":false,"value":"no \"such\" thing"})");
  // The message is encoded twice, as JSON and then as a string literal of the script, so a quote
  // in an event name first gains one backslash and then stands behind three.
  EXPECT_EQ(event_delivery_script("drag-drop", R"({"paths":[]})"),
            R"(window.__keyloftDeliver("{\"event\":\"drag-drop\",\"payload\":{\"paths\":[]}}");)");
  // A payload that is not JSON would break the page's reader.
  EXPECT_EQ(event_delivery_script("e\"", "{oops"),
            R"(window.__keyloftDeliver("{\"event\":\"e\\\"\",\"payload\":null}");)");
}

TEST(PageBridge, AnswersOnlyPagesOfTheApplicationsOwnOrigin) {
  EXPECT_TRUE(is_app_page_uri("keyloft://localhost/index.html"));
  EXPECT_TRUE(is_app_page_uri("keyloft://localhost/"));
  // Three of these begin with the whole origin and still fail: the first has nothing after it, and
  // the next two continue with '.' and 'x' where a '/' must stand.
  for (const char* uri : {"keyloft://localhost", "keyloft://localhost.evil/x", "keyloft://localhostx/",
                          "https://localhost/index.html", "keyloft://other/index.html", ""}) {
    EXPECT_FALSE(is_app_page_uri(uri)) << uri;
  }
  EXPECT_EQ(app_page_uri("//index.html"), "keyloft://localhost/index.html");
}

TEST(PageBridge, TheScriptsHashIsTheDigestOfTheScript) {
  const std::string& script = page_world_bridge_script();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest covers the script's bytes without the terminating NUL, so even a changed space in
  // the script gives another value.
  ASSERT_EQ(EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(page_world_bridge_script_hash(),
            "'sha256-" + encode_base64(std::span<const unsigned char>(digest, length)) + "'");
}

}  // namespace
}  // namespace keyloft
