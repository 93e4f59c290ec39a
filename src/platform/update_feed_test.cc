#include "platform/update_feed.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "platform/minisign.h"
#include "shared/base64.h"
#include "support/loopback_http_server.h"
#include "support/minisign_keys.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

using namespace std::chrono_literals;

// Gives the form the manifest carries, the Base64 of a whole signature file. `legacy` chooses a
// signature over the bytes themselves instead of over their digest.
std::string sign(const TempDir& dir, const SigningKey& key, std::string_view bytes, bool legacy = false) {
  return encode_base64(minisign_signature_file(dir, key, bytes, legacy));
}

// A server on 127.0.0.1 whose every answer is written by `answer` on the
// connection itself, for bodies too large to hold or too slow to wait for.
class StreamingServer {
 public:
  // Binds and listens before the thread starts, so url() is good as soon as the constructor
  // returns: a client that comes early waits in the backlog.
  explicit StreamingServer(std::function<void(int fd)> answer) : answer_(std::move(answer)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0, so the kernel picks a free one and tests running side by side do not
    // collide. getsockname then writes the chosen port into `address`.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("streaming server: no socket");
    }
    port_ = ntohs(address.sin_port);
    // Serves one connection at a time: a second client waits until `answer_` has returned for the
    // first.
    thread_ = std::thread([this] {
      while (!stopping_) {
        // Wakes after at most 100 ms without a client to look at `stopping_`. A plain blocking
        // accept would leave the destructor's join waiting for a connection that never comes.
        pollfd ready{listen_fd_, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // The request's head, then the answer.
        std::string head;
        char byte = 0;
        // Read byte by byte up to the blank line that ends the request's head; a client that hangs
        // up earlier ends the loop as well.
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(connection, &byte, 1, 0) == 1)
          head += byte;
        answer_(connection);
        ::close(connection);
      }
    });
  }
  // The thread is joined before the socket is closed, so it never polls a closed descriptor or one
  // whose number has been reused. The join lasts as long as a running answer does, so an answer
  // must stop once its client has gone.
  ~StreamingServer() {
    stopping_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/download/keyloft"; }

  // Sends all of `bytes`; false once the client has gone.
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a send to a client that hung up into an error; the SIGPIPE it would
      // otherwise raise ends the whole test process. A send may take only part of the bytes, hence
      // the loop.
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // The length is whatever the test claims. It need not match what is sent afterwards, which lets
  // a test announce a size it never delivers.
  static std::string head_of(std::uint64_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  }

 private:
  std::function<void(int fd)> answer_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

// The memory this process holds right now, in bytes.
std::uint64_t resident_bytes() {
  // statm counts in pages, and its second number is the resident set. With pages of 4096 bytes,
  // 2560 of them give 10485760 bytes. When the file cannot be read the answer is 0.
  std::uint64_t pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(statm, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A feed on a loopback server: the manifest and one download, both changeable.
class Feed {
 public:
  // The handler runs on the server's side while the test swaps answers, so it copies the response
  // out under the same mutex the setters take.
  Feed()
      : server_([this](const LoopbackHttpServer::Request& request) {
          std::lock_guard lock(mutex_);
          if (request.target == "/releases/latest.json") return manifest_;
          if (request.target == "/download/keyloft") return download_;
          return LoopbackHttpServer::Response{404, "text/plain", "no", {}, {}};
        }) {}

  std::string manifest_url() const { return server_.base_url() + "/releases/latest.json"; }
  std::string download_url() const { return server_.base_url() + "/download/keyloft"; }

  void set_manifest(const nlohmann::json& manifest) { set_manifest_text(manifest.dump()); }
  void set_manifest_text(std::string text) {
    std::lock_guard lock(mutex_);
    manifest_ = {200, "application/json", std::move(text), {}, {}};
  }
  void set_manifest_response(LoopbackHttpServer::Response response) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(response);
  }
  void set_download(LoopbackHttpServer::Response response) {
    std::lock_guard lock(mutex_);
    download_ = std::move(response);
  }

  // The manifest of `version` pointing at the download, signed by `signature`.
  nlohmann::json manifest(const std::string& version, const std::string& signature) const {
    // nlohmann reads a brace list made up of pairs that start with a text as an object, which is
    // why the braces are doubled around `platforms` and its entry.
    return {{"version", version},
            {"notes", "Faster imports.\nFewer surprises."},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{update_platform_key(), {{"url", download_url()}, {"signature", signature}}}}}};
  }

 private:
  std::mutex mutex_;
  LoopbackHttpServer::Response manifest_;
  LoopbackHttpServer::Response download_;
  // Declared last, so it is built after the mutex and responses that its handler uses, and is
  // destroyed, with its handler, before them.
  LoopbackHttpServer server_;
};

// Keys and signatures are made in `dir_`, while `install_dir_` holds nothing but the program, so a
// count of its entries shows at once whether an update left something behind.
class UpdateFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trusted_ = make_signing_key(dir_, "trusted");
    // The mode set next, 0751, has execute bits that a newly created data file lacks, so a
    // replacement that did not take over the program's mode would show.
    write_file(program_, kOldProgram);
    ::chmod(program_.c_str(), 0751);
    feed_settings_ = {feed_.manifest_url(), trusted_.pubkey_base64};
  }

  // Checks, downloads and installs; answers the first failure.
  Status update(const std::string& current = "2.0.1") {
    // The 5 s are ample for a loopback feed and keep a broken one from holding up the run.
    KL_ASSIGN_OR_RETURN(std::optional<UpdateOffer> offer, check_for_update(feed_settings_, current, 5s));
    if (!offer) return AppError::message("nothing offered");
    KL_ASSIGN_OR_RETURN(VerifiedUpdate verified,
                        download_update(feed_settings_, *offer, program_, observer_));
    return install_update(std::move(verified));
  }

  // Offers an update whose download `server` answers, and downloads it
  // within `limits`.
  Result<VerifiedUpdate> download_from(const StreamingServer& server, const DownloadLimits& limits) {
    // The signature fits kNewProgram, whatever `server` sends. The tests that use this helper
    // expect the transfer to end before a signature is looked at.
    nlohmann::json manifest = feed_.manifest("2.1.0", sign(dir_, trusted_, kNewProgram));
    // Only the download moves to the streaming server; the manifest still comes from `feed_`.
    manifest["platforms"][update_platform_key()]["url"] = server.url();
    feed_.set_manifest(manifest);
    KL_ASSIGN_OR_RETURN(std::optional<UpdateOffer> offer, check_for_update(feed_settings_, "2.0.1", 5s));
    if (!offer) return AppError::message("nothing offered");
    return download_update(feed_settings_, *offer, program_, observer_, limits);
  }

  // Checks contents, permission bits and the directory together, because a refused update could go
  // wrong in any of the three.
  void expect_program_unchanged() {
    EXPECT_EQ(read_file(program_), kOldProgram);
    struct stat info {};
    ASSERT_EQ(::stat(program_.c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    // Nothing was left beside it either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program_.parent_path()), {}), 1);
  }

  static constexpr std::string_view kOldProgram = "#!/bin/sh\necho old\n";
  static constexpr std::string_view kNewProgram = "#!/bin/sh\necho new program\n";

  TempDir dir_;
  TempDir install_dir_;
  // Built from `install_dir_`, so it has to be declared after it.
  std::filesystem::path program_ = install_dir_ / "keyloft";
  SigningKey trusted_;
  Feed feed_;
  UpdateFeedSettings feed_settings_;
  std::optional<std::uint64_t> announced_;
  std::uint64_t received_ = 0;
  int started_calls_ = 0;
  // The callbacks run on the thread that called download_update, here the test's own, so the
  // counters need no lock. A test may replace `chunk` and must then count `received_` itself if it
  // needs it.
  DownloadObserver observer_{[this](std::optional<std::uint64_t> length) {
                               ++started_calls_;
                               announced_ = length;
                             },
                             [this](std::size_t chunk) { received_ += chunk; }};
};

TEST_F(UpdateFeedTest, AGoodSignatureInstallsTheNewProgramKeepingItsMode) {
  // The two signature forms take different paths in download_update: one hashes the file in
  // pieces, the other verifies it whole.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "signature over the bytes" : "signature over the BLAKE2b-512 digest");
    // The first pass has installed the new program, so the old one is put back, and the counters
    // cleared, before the second.
    write_file(program_, kOldProgram);
    started_calls_ = 0;
    received_ = 0;
    feed_.set_manifest(feed_.manifest("2.1.0", sign(dir_, trusted_, kNewProgram, legacy)));
    feed_.set_download({200, "application/octet-stream", std::string(kNewProgram), {}, {}});

    Result<std::optional<UpdateOffer>> offer = check_for_update(feed_settings_, "2.0.1", 5s);
    ASSERT_TRUE(offer.ok()) << offer.error().display();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "2.1.0");
    EXPECT_EQ((*offer)->current_version, "2.0.1");
    EXPECT_EQ((*offer)->notes, "Faster imports.\nFewer surprises.");
    EXPECT_EQ((*offer)->pub_date, "2026-12-01T10:00:00Z");

    Result<VerifiedUpdate> verified = download_update(feed_settings_, **offer, program_, observer_);
    ASSERT_TRUE(verified.ok()) << verified.error().display();
    EXPECT_EQ(started_calls_, 1);
    // 27 bytes, taken from the Content-Length header; the next line checks that the chunks add up
    // to the same.
    EXPECT_EQ(announced_, kNewProgram.size());
    EXPECT_EQ(received_, kNewProgram.size());
    // Until it is installed, the download is a file nobody else can see.
    EXPECT_EQ(read_file(program_), kOldProgram);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_dir_.path()), {}), 1);
    // install_update consumes the update, so the file is moved out of the result, which is not
    // used again.
    ASSERT_TRUE(install_update(std::move(verified).value()).ok());
    EXPECT_EQ(read_file(program_), kNewProgram);
    struct stat info {};
    ASSERT_EQ(::stat(program_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751u);
  }
}

TEST_F(UpdateFeedTest, AWrongDownloadOrSignatureLeavesTheProgramUnchanged) {
  const SigningKey other = make_signing_key(dir_, "other");
  const std::string good = sign(dir_, trusted_, kNewProgram);
  std::string flipped(kNewProgram);
  // Turns the "h" of "echo" into "i". The length stays at 27, so the transfer succeeds and only
  // the signature can tell.
  flipped[12] ^= 0x01;
  // The trusted comment changed after signing.
  std::string forged_comment = *decode_base64(good);
  // Twelve characters replace twelve, and the signature over the program is not touched, so the
  // failure must come from the check of the comment itself.
  forged_comment.replace(forged_comment.find("keyloft test"), 12, "keyloft TEST");
  const std::string length = std::to_string(kNewProgram.size());
  // Two of the cases write the HTTP answer by hand. The truncated one announces 27 bytes and sends
  // 10, which the transfer notices. The longer one announces 10 and sends 27: curl stops reading
  // at the tenth byte, so the transfer counts as complete and the signature over those 10 bytes
  // fails.
  const struct {
    const char* name;
    std::string signature;
    LoopbackHttpServer::Response download;
    std::string failure;
  } cases[] = {
      {"a flipped byte",
       good,
       {200, "application/octet-stream", flipped, {}, {}},
       "the update's signature does not match its contents"},
      {"another key",
       sign(dir_, other, kNewProgram),
       {200, "application/octet-stream", std::string(kNewProgram), {}, {}},
       "the update is signed by another key"},
      {"a truncated body",
       good,
       {200,
        "",
        "",
        {},
        "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nConnection: close\r\n\r\n#!/bin/sh\n"},
       "the update download ended before all its bytes arrived"},
      {"a body longer than announced",
       good,
       {200,
        "",
        "",
        {},
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n" + std::string(kNewProgram)},
       "the update's signature does not match its contents"},
      {"a forged trusted comment",
       encode_base64(forged_comment),
       {200, "application/octet-stream", std::string(kNewProgram), {}, {}},
       "the update signature's trusted comment does not verify"},
      {"a signature that is not one",
       encode_base64("untrusted comment: x\nnot a signature\n"),
       {200, "application/octet-stream", std::string(kNewProgram), {}, {}},
       "the update signature is not a minisign signature"},
      {"a missing download",
       good,
       {404, "text/plain", "gone", {}, {}},
       "the update download could not be fetched: the server answered HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed_.set_manifest(feed_.manifest("2.1.0", c.signature));
    feed_.set_download(c.download);
    Status outcome = update();
    ASSERT_FALSE(outcome.ok());
    // The exact text shows which step refused the update, so a case cannot pass by failing for
    // another reason.
    EXPECT_EQ(outcome.error().display(), c.failure);
    expect_program_unchanged();
  }
}

// A body is written to disk as it arrives, never held: the memory of the
// process stays far below the body's size, and a refused one leaves nothing.
TEST_F(UpdateFeedTest, ADownloadGoesToDiskAsItArrivesAndARefusedOneLeavesNothing) {
  // 96 MiB, far more than the process otherwise uses, yet below the 512 MiB that a download
  // accepts by default.
  constexpr std::uint64_t kBody = 96ull << 20;
  StreamingServer server([](int fd) {
    if (!StreamingServer::send_all(fd, StreamingServer::head_of(kBody))) return;
    // The server shares this process, so its own memory counts in the measurement; it sends one
    // piece of 1 MiB 96 times instead of holding the body.
    const std::string piece(1 << 20, 'x');
    for (std::uint64_t sent = 0; sent < kBody && StreamingServer::send_all(fd, piece); sent += piece.size()) {
    }
  });
  // Signed over other bytes, so the whole body is downloaded and only then refused.
  nlohmann::json manifest = feed_.manifest("2.1.0", sign(dir_, trusted_, "some other program"));
  manifest["platforms"][update_platform_key()]["url"] = server.url();
  feed_.set_manifest(manifest);

  const std::uint64_t before = resident_bytes();
  // Starts at `before`, so the unsigned subtraction below cannot wrap round when the memory
  // shrinks.
  std::uint64_t peak = before;
  std::uint64_t since_sample = 0;
  observer_.chunk = [&](std::size_t chunk) {
    received_ += chunk;
    // One sample for each 4 MiB or so, about 24 in the whole body; reading statm for each chunk
    // would slow the transfer down.
    if ((since_sample += chunk) < (4u << 20)) return;
    since_sample = 0;
    peak = std::max(peak, resident_bytes());
  };
  Status outcome = update();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "the update's signature does not match its contents");
  EXPECT_EQ(received_, kBody);
  // Allows 32 MiB of growth for buffers and the allocator, where a body kept in memory would add
  // about 96.
  EXPECT_LT(peak - before, kBody / 3) << "the body was held in memory";
  expect_program_unchanged();
}

TEST_F(UpdateFeedTest, TheDownloadIsPrivateToItsOwnerWhileItRuns) {
  // Where unnamed files are refused, the named one beside the program is
  // the owner's only, and it goes with a refused download.
  set_atomic_write_hook_for_testing({}, TempFileKind::Named);
  // Signed over other bytes, so the run ends in a refusal and the clean-up of the named file is
  // tested as well.
  feed_.set_manifest(feed_.manifest("2.1.0", sign(dir_, trusted_, "some other program")));
  feed_.set_download({200, "application/octet-stream", std::string(kNewProgram), {}, {}});
  std::vector<std::string> seen;
  // Lists the directory from inside the transfer, the time at which the temporary file exists and
  // is being filled.
  observer_.chunk = [&](std::size_t) {
    for (const auto& entry : std::filesystem::directory_iterator(install_dir_.path())) {
      struct stat info {};
      ::stat(entry.path().c_str(), &info);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
      // ".keyloft-write-" is 15 characters long, so the cut drops the part of the name that varies
      // and leaves "keyloft" whole.
      seen.push_back(entry.path().filename().string().substr(0, 15) + " " + mode);
    }
  };
  Status outcome = update();
  // Undone before the checks, so that the tests after this one do not go on with named files.
  set_atomic_write_hook_for_testing({});
  EXPECT_EQ(outcome.error().display(), "the update's signature does not match its contents");
  // Directory order is not fixed, so the list is sorted; "." comes before "k". Just two entries
  // also means that `chunk` ran once, the 27 bytes having come in one piece.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{".keyloft-write- 0600", "keyloft 0751"}));
  expect_program_unchanged();
}

TEST_F(UpdateFeedTest, ADownloadThatTricklesEndsAtTheRateFloor) {
  // Four bytes a second: without a floor this would run for minutes.
  StreamingServer server([](int fd) {
    if (!StreamingServer::send_all(fd, StreamingServer::head_of(4000))) return;
    // The loop ends when the client hangs up. Otherwise the server's destructor would wait out the
    // 1000 seconds that 4000 bytes take at this pace.
    for (int i = 0; i < 1000 && StreamingServer::send_all(fd, "abcd"); ++i) std::this_thread::sleep_for(1s);
  });
  DownloadLimits limits;
  limits.min_bytes_per_second = 1024;
  // Two seconds in place of the default 30 keep the test short. A download has no overall limit,
  // so the timeout can only be the floor's.
  limits.slow_for = 2s;
  Result<VerifiedUpdate> downloaded = download_from(server, limits);
  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(
      downloaded.error().display(),
      "the update download could not be fetched: it came slower than 1024 bytes a second for 2 seconds");
  expect_program_unchanged();
}

// Headers that announce more than the limit are refused as they come, not
// left to the rate floor while no body follows.
TEST_F(UpdateFeedTest, ALengthAnnouncedPastTheLimitIsRefusedWithTheHeaders) {
  // 600 MiB is above the default limit of 512 MiB. The connection then stays open in silence for 2
  // s, so the refusal has to come from the header alone.
  StreamingServer server([](int fd) {
    if (!StreamingServer::send_all(fd, StreamingServer::head_of(600ull << 20))) return;
    std::this_thread::sleep_for(2s);
  });
  DownloadLimits limits;
  // Longer than the server's silence, so the rate floor cannot be what ends the transfer.
  limits.slow_for = 60s;
  Result<VerifiedUpdate> downloaded = download_from(server, limits);
  ASSERT_FALSE(downloaded.ok());
  EXPECT_EQ(downloaded.error().display(), "the update download is larger than the limit");
  expect_program_unchanged();
}

TEST_F(UpdateFeedTest, OnlyAHigherSemanticVersionIsOffered) {
  const std::string signature = sign(dir_, trusted_, kNewProgram);
  // A pre-release ranks below its release, so 2.0.1-rc.1 is older than 2.0.1, while 2.0.2-beta.1
  // is newer. Numbers compare as numbers, which puts 10.0.0 above 2.0.1, and build metadata does
  // not count, so 2.0.1+build.7 is the same version.
  const struct {
    const char* feed_version;
    bool offered;
  } cases[] = {
      {"2.0.1", false},       {"2.0.0", false}, {"1.99.99", false}, {"2.0.1-rc.1", false},    {"2.0.2", true},
      {"2.0.2-beta.1", true}, {"2.1.0", true},  {"10.0.0", true},   {"2.0.1+build.7", false},
  };
  for (const auto& c : cases) {
    feed_.set_manifest(feed_.manifest(c.feed_version, signature));
    Result<std::optional<UpdateOffer>> offer = check_for_update(feed_settings_, "2.0.1", 5s);
    // A version that is not higher is a success without an offer, so the check must be ok in each
    // case.
    ASSERT_TRUE(offer.ok()) << c.feed_version << ": " << offer.error().display();
    EXPECT_EQ(offer->has_value(), c.offered) << c.feed_version;
  }
}

TEST_F(UpdateFeedTest, ABadManifestOrFeedFailsTheCheckWithItsReason) {
  // A real signature, so that each manifest below is wrong in one thing only.
  const std::string signature = sign(dir_, trusted_, kNewProgram);
  nlohmann::json no_signature = feed_.manifest("2.1.0", signature);
  no_signature["platforms"][update_platform_key()].erase("signature");
  nlohmann::json no_url = feed_.manifest("2.1.0", signature);
  no_url["platforms"][update_platform_key()]["url"] = 7;
  nlohmann::json other_platform = feed_.manifest("2.1.0", signature);
  // The entry itself stays well formed and just sits under another platform's key, so the lookup
  // is what fails.
  other_platform["platforms"] = {{"windows-x86_64", other_platform["platforms"][update_platform_key()]}};
  nlohmann::json no_version = feed_.manifest("2.1.0", signature);
  no_version.erase("version");
  nlohmann::json plain_http = feed_.manifest("2.1.0", signature);
  // Reading the manifest does not judge the download's address. This one passes the check and is
  // refused when download_update comes to fetch it.
  plain_http["platforms"][update_platform_key()]["url"] = "http://example.org/keyloft";
  const std::string platform(update_platform_key());
  const struct {
    const char* name;
    std::string manifest;
    std::string failure;
  } cases[] = {
      {"not JSON", "<html>", "the update manifest is not a JSON object"},
      {"no version", no_version.dump(), "the update manifest lacks the text version"},
      {"a version that is not semantic", feed_.manifest("v2.1", signature).dump(),
       "the update manifest's version v2.1 is not a semantic version"},
      {"no platform entry", other_platform.dump(), "the update manifest lacks the platform " + platform},
      {"no signature", no_signature.dump(),
       "the update manifest lacks the text platforms." + platform + ".signature"},
      {"a url that is not text", no_url.dump(),
       "the update manifest lacks the text platforms." + platform + ".url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed_.set_manifest_text(c.manifest);
    Result<std::optional<UpdateOffer>> offer = check_for_update(feed_settings_, "2.0.1", 5s);
    ASSERT_FALSE(offer.ok());
    EXPECT_EQ(offer.error().display(), c.failure);
  }

  // A download address that is plain http to another machine is not fetched.
  feed_.set_manifest(plain_http);
  // The address is refused before a connection is made, so the test needs no network.
  EXPECT_EQ(update().error().display(), "the update download is not a valid https address");
  expect_program_unchanged();

  // A redirect may lead to https only, even from a loopback feed.
  feed_.set_manifest_response({302, "text/plain", "", {{"Location", feed_.download_url()}}, {}});
  // The redirect leads to this same loopback server, an address that would be accepted as a first
  // one; only the rule for redirects refuses it.
  EXPECT_EQ(check_for_update(feed_settings_, "2.0.1", 5s).error().display(),
            "the update feed could not be fetched: it was redirected to an address that is not https");
  feed_.set_manifest_response({503, "text/plain", "busy", {}, {}});
  EXPECT_EQ(check_for_update(feed_settings_, "2.0.1", 5s).error().display(),
            "the update feed could not be fetched: the server answered HTTP 503");
  const std::string unconfigured = "the update feed could not be fetched: no update feed is configured";
  EXPECT_EQ(check_for_update({"", trusted_.pubkey_base64}, "2.0.1", 5s).error().display(), unconfigured);
  EXPECT_EQ(check_for_update({feed_.manifest_url(), ""}, "2.0.1", 5s).error().display(), unconfigured);
  // Blanks count as not configured, just like an empty text.
  EXPECT_EQ(check_for_update({" \t", trusted_.pubkey_base64}, "2.0.1", 5s).error().display(), unconfigured);
  EXPECT_EQ(check_for_update({"http://example.org/releases/latest.json", trusted_.pubkey_base64}, "2.0.1", 5s)
                .error()
                .display(),
            "the update feed is not a valid https address");
}

TEST_F(UpdateFeedTest, AStalledFeedFailsAtTheCallersTimeLimit) {
  // The feed answers only once the check has ended, however slowly the
  // machine runs, so only a limit can end it: the caller's, or, 30 s into
  // the silence, the rate floor.
  std::mutex mutex;
  std::condition_variable released;
  bool check_ended = false;
  // Declared after the mutex, the condition and the flag its handler uses, so it is destroyed
  // before them. The wait of 60 s is only a backstop.
  LoopbackHttpServer stalled([&](const LoopbackHttpServer::Request&) {
    std::unique_lock lock(mutex);
    released.wait_for(lock, 60s, [&] { return check_ended; });
    return LoopbackHttpServer::Response{};
  });
  const auto start = std::chrono::steady_clock::now();
  Result<std::optional<UpdateOffer>> offer = check_for_update(
      {stalled.base_url() + "/releases/latest.json", trusted_.pubkey_base64}, "2.0.1", 200ms);
  const auto took = std::chrono::steady_clock::now() - start;
  // Read before `check_ended` is set, because from then on the handler is free to answer.
  const std::size_t answered = stalled.request_count();
  {
    // Done ahead of the assertions: a failed ASSERT returns at once, and the handler would then
    // still be waiting while its server is destroyed.
    std::lock_guard lock(mutex);
    check_ended = true;
  }
  released.notify_all();
  ASSERT_FALSE(offer.ok());
  // A limit of 200 ms is below the floor's 30 s, so fetch words any timeout as the limit's. The
  // text therefore does not prove which timer fired, and the elapsed time is checked too.
  EXPECT_EQ(offer.error().display(), "the update feed could not be fetched: no answer within the time limit");
  EXPECT_EQ(answered, 0u) << "the feed had answered before the check ended";
  // Half of the floor's 30 s leaves a slow machine 15 s of room and still rules the floor out.
  EXPECT_LT(took, DownloadLimits{}.slow_for / 2) << "the rate floor ended it, not the caller's limit";
}

TEST_F(UpdateFeedTest, AFeedThatTricklesFailsAtTheCallersTimeLimit) {
  // A byte every 300 ms: far below the rate floor, yet never silent long
  // enough for a connection to look dead.
  LoopbackHttpServer trickling([](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Response response;
    // At one byte every 300 ms the 1000 spaces would take 300 s, so the body cannot be complete
    // when the limit strikes.
    response.body = std::string(1000, ' ');
    response.drip = 300ms;
    return response;
  });
  const auto start = std::chrono::steady_clock::now();
  // Long enough for about eight bytes to arrive, so the limit ends a transfer that is under way,
  // not one still waiting for its answer.
  Result<std::optional<UpdateOffer>> offer = check_for_update(
      {trickling.base_url() + "/releases/latest.json", trusted_.pubkey_base64}, "2.0.1", 2500ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(offer.ok());
  EXPECT_EQ(offer.error().display(), "the update feed could not be fetched: no answer within the time limit");
  // The rate floor needs 30 s of trickle to end a transfer; past the limit
  // its failure reads as the limit's, so only the time tells them apart.
  EXPECT_LT(took, DownloadLimits{}.slow_for / 2) << "the rate floor ended it, not the caller's limit";
}

TEST(Minisign, RefusesAKeyThatIsNotAMinisignPublicKeyFile) {
  // In turn: nothing at all, text that is not Base64, a key line without the comment line before
  // it, and a comment line followed by a key cut short.
  for (const std::string& text : {std::string(""), std::string("not base64"),
                                  encode_base64("RWQfyOlR44lB/EKpvkDWLEnCIswS1kSeeS9haMG8MxdfrkR39OfqGMYv\n"),
                                  encode_base64("untrusted comment: k\nRWQfyOlR44lB\n")}) {
    EXPECT_EQ(parse_minisign_public_key(text).error().display(),
              "the update public key is not a minisign public key");
  }
  // The same key line as in the third text above, now with its comment line, is accepted; so it
  // was the missing line that made that text fail.
  EXPECT_TRUE(
      parse_minisign_public_key(encode_base64("untrusted comment: minisign public key FC4189E351E9C81F\n"
                                              "RWQfyOlR44lB/EKpvkDWLEnCIswS1kSeeS9haMG8MxdfrkR39OfqGMYv\n"))
          .ok());
}

}  // namespace
}  // namespace keyloft
