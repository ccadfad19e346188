// SPDX-License-Identifier: MIT
// isp-onvif's pieces without a network: the gain's dB both ways, xs:duration,
// the UsernameToken's digest and its replay cache, the endpoint reference,
// WS-Discovery's matching, the options' grammar.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "auth.h"
#include "camera.h"
#include "config.h"
#include "crypto.h"
#include "discovery.h"
#include "scratch.h"
#include "service.h"
#include "web.h"
#include "xml.h"

namespace {

using onvif::Offers;

// Both gains are in 64ths, so 64 × 64 is a gain of one and 0 dB throughout. The flag has to be set
// here: level_to_db gives 0.0 for an Offers that tells no gains, and the tables below would then
// compare against nothing.
Offers gains(uint32_t again, uint32_t dgain)
{
    Offers o;
    o.gains_known = true;
    o.again = again;
    o.dgain = dgain;
    return o;
}

TEST(GainDb, LevelToDbAsTheLibraryStepsIt)
{
    // 992 × 1023 / 64²: 247.75, whole 248, log2 in 1/256 2036, a step of 20 a
    // level: 20·log10(2)·20/256 = 0.47036 dB; level 100 the largest gain itself.
    const struct {
        // The row 512 × 64 shows the rounding: a gain of 8 is 768 in 1/256 log2, and 768 / 100
        // drops to a step of 7. Level 50 is 350/256 · 6.0206 = 8.2313 dB, but level 100 is
        // 20·log10(8) = 18.0618 dB, not the 16.46 dB that 100 steps would add up to.
        uint32_t again, dgain, level;
        double db;
    } cases[] = {
        {992, 1023, 0, 0.0},        {992, 1023, 1, 0.470359},    {992, 1023, 26, 12.229344}, {992, 1023, 50, 23.517968},
        {992, 1023, 99, 46.565577}, {992, 1023, 100, 47.880547}, {512, 64, 50, 8.231289},    {512, 64, 100, 18.061800},
        {64, 64, 50, 0.0},          {64, 64, 100, 0.0},
    };
    // The table holds six decimals, so 1e-5 leaves room for its rounding and still tells
    // neighbouring levels apart, which lie 0.16 dB or more from each other in the rows with any
    // gain.
    for (const auto &c : cases)
        EXPECT_NEAR(onvif::level_to_db(gains(c.again, c.dgain), c.level), c.db, 1e-5)
            << c.again << "x" << c.dgain << " level " << c.level;
    EXPECT_EQ(onvif::level_to_db(Offers{}, 50), 0.0) << "no gains told: no dB";
}

TEST(GainDb, DbToLevelIsTheNearest)
{
    // With 992 × 1023 a level is 0.47036 dB, so 0.2 falls below the half step of 0.2352 and gives
    // 0, while 6 / 0.47036 = 12.76 gives 13. The last step is wider, from 46.566 to 47.881 dB,
    // with its middle at 47.22: 47.2 stays at 99 and 47.5 goes to 100. Anything above the largest
    // gain, such as 200 dB, is held at 100.
    const struct {
        double db;
        uint32_t level;
    } cases[] = {{0, 0},     {0.2, 0},   {0.3, 1},    {6, 13},      {12, 26},  {23.5, 50},
                 {46.6, 99}, {47.2, 99}, {47.5, 100}, {47.88, 100}, {200, 100}};
    for (const auto &c : cases)
        EXPECT_EQ(onvif::db_to_level(gains(992, 1023), c.db), c.level) << c.db << " dB";
}

TEST(Duration, WholeAndFractionalSecondsOfFixedLength)
{
    const struct {
        const char *text;
        double seconds;
    } good[] = {{"PT10S", 10},      {"PT1M", 60},    {"PT1H", 3600}, {"P1D", 86400}, {"P1DT1S", 86401},
                {"PT1H1M1S", 3661}, {"PT1.5S", 1.5}, {" PT5S\n", 5}, {"PT0S", 0},    {"PT3600S", 3600}};
    for (const auto &g : good) {
        double s = -1;
        EXPECT_TRUE(onvif::parse_duration_s(g.text, s)) << g.text;
        EXPECT_EQ(s, g.seconds) << g.text;
    }
    const char *bad[] = {"",       "P",     "PT",        "P1M",  "P1Y", "-PT5S", "PT5",   "T5S",   "PT5S5", "PTS",
                         "PT1.5M", "P1.5D", "PT5S PT5S", "pt5s", "P1H", "PT1D",  "PT.5S", "PT+5S", "XT5S"};
    for (const char *b : bad) {
        double s = -1;
        EXPECT_FALSE(onvif::parse_duration_s(b, s)) << b;
    }
    EXPECT_EQ(onvif::duration(30), "PT30S");
}

// A token's header, parsed as a request's would be.
onvif::Node header_with(const std::string &token)
{
    // The default namespace declared on Security is inherited by what token() writes inside it, so
    // the UsernameToken needs no prefix of its own.
    const std::string doc =
        "<s:Header xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><Security xmlns=\"" +
        std::string("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd") + "\">" +
        token + "</Security></s:Header>";
    onvif::Node root;
    std::string why;
    // A fatal ASSERT needs a function that returns void, so a failed parse is recorded here and
    // the code runs on to the lookup of the first child.
    EXPECT_EQ(onvif::parse(doc.data(), doc.size(), root, why), onvif::ParseError::kNone) << why;
    return root.children.at(0);
}

// Fills in the four values as they are, with no escaping, so callers must pass text that is
// already valid in XML. Created alone overrides the inherited default namespace, because it
// belongs to the utility schema and not to the one of Security.
std::string token(const std::string &user, const std::string &digest, const std::string &nonce,
                  const std::string &created)
{
    return "<UsernameToken><Username>" + user +
           "</Username><Password "
           "Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
           digest + "</Password><Nonce>" + nonce +
           "</Nonce><Created xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-utility-1.0.xsd\">" +
           created + "</Created></UsernameToken>";
}

TEST(HttpDigest, TheAnswerRecomputedAsRfc7616AndRfc2617Show)
{
    // RFC 7616 3.9.1 (MD5 and SHA-256) and RFC 2617 3.5 (MD5): right answers.
    const std::string rfc7616 = "realm=\"http-auth@example.org\", uri=\"/dir/index.html\", qop=auth, nc=00000001, "
                                "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
                                "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\"";
    const std::string md5 =
        "Digest username=\"Mufasa\", " + rfc7616 + ", algorithm=MD5, response=\"8ca523f5e9506fed4657c9700eebdbec\"";
    const std::string sha = "Digest username=\"Mufasa\", " + rfc7616 +
                            ", algorithm=SHA-256, response=\"753927fa0e8"
                            "5d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\"";
    // This header differs from the other two in form: no space after the commas, no algorithm
    // named, and the response in upper-case hex. It must still be right when MD5 is asked for.
    const std::string rfc2617 = "Digest username=\"Mufasa\",realm=\"testrealm@host.com\",nonce="
                                "\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",uri=\"/dir/index.html\",qop=auth,"
                                "nc=00000001,cnonce=\"0a4f113b\",response=\"6629FAE49393A05397450978507C4EF1\"";
    const struct {
        const std::string header;
        const char *method, *path, *realm, *password;
        // `md5` is the algorithm the caller asks for, true for MD5 and false for SHA-256, and
        // `right` is the expected verdict. An answer that is correct under the other algorithm
        // counts as wrong, which the two crossed rows check. The row with a second nc repeats a
        // parameter and is refused although its response fits the first. The last three rows are
        // another scheme, a quote left open and a name without a value.
        bool md5, right;
    } cases[] = {
        {md5, "GET", "/dir/index.html", "http-auth@example.org", "Circle of Life", true, true},
        {sha, "GET", "/dir/index.html", "http-auth@example.org", "Circle of Life", false, true},
        {rfc2617, "GET", "/dir/index.html", "testrealm@host.com", "Circle Of Life", true, true},
        {md5, "GET", "/dir/index.html", "http-auth@example.org", "Circle Of Life", true, false}, // another password
        {md5, "POST", "/dir/index.html", "http-auth@example.org", "Circle of Life", true, false},
        {md5, "GET", "/dir/other.html", "http-auth@example.org", "Circle of Life", true, false},  // another path
        {md5, "GET", "/dir/index.html", "isp-onvif", "Circle of Life", true, false},              // another realm
        {md5, "GET", "/dir/index.html", "http-auth@example.org", "Circle of Life", false, false}, // MD5 to SHA-256
        {sha, "GET", "/dir/index.html", "http-auth@example.org", "Circle of Life", true, false},
        {md5 + ", nc=00000002", "GET", "/dir/index.html", "http-auth@example.org", "Circle of Life", true, false},
        {"Basic TXVmYXNhOkNpcmNsZSBvZiBMaWZl", "GET", "/", "x", "Circle of Life", true, false},
        {"Digest username=\"Mufasa", "GET", "/", "x", "Circle of Life", true, false},
        {"Digest username", "GET", "/", "x", "Circle of Life", true, false},
    };
    // Method, path and realm come from the caller and not from the header, so an answer made for
    // one request does not pass for another.
    for (const auto &c : cases)
        EXPECT_EQ(onvif::digest_answer_right(c.header, c.method, c.path, c.realm, c.password, c.md5), c.right)
            << c.header << " " << c.method << " " << c.path;
}

// alice's token: Base64(SHA-1(00 01 .. 0f ‖ "2026-12-21T08:00:00Z" ‖ "pässword" in UTF-8)).
const char kAliceDigest[] = "FXB0qASfoogUx/UUm3etYF2wx7s=", kAliceNonce[] = "AAECAwQFBgcICQoLDA0ODw==",
           kAliceCreated[] = "2026-12-21T08:00:00Z";
const int64_t kAliceCreatedMs = 1797840000000;

// The token checks of one daemon: its users, replay cache and guess bound.
struct TokenChecker {
    TokenChecker(int64_t now_ms, int64_t mono_ms = 0, int64_t started_ms = INT64_MIN)
        : in(users, cache, guesses, now_ms, mono_ms, started_ms, false)
    {
    }
    onvif::TokenCheck operator()(const onvif::Node &header)
    {
        return onvif::check_username_token(&header, in, user, why);
    }
    std::vector<onvif::User> users = {{"alice", onvif::Role::kOperator, "p\xc3\xa4ssword"},
                                      {"bob", onvif::Role::kOperator, "other"}};
    onvif::ReplayCache cache;
    onvif::Guesses guesses;
    onvif::TokenCheckIn in;
    const onvif::User *user = nullptr;
    std::string why;
};

TEST(UsernameToken, DigestOverTheDecodedNonceTheCreatedTextAndUtf8Password)
{
    int64_t ms = 0;
    ASSERT_TRUE(onvif::parse_utc("2026-12-21T08:00:00Z", ms));
    EXPECT_EQ(ms, 1797840000000);
    ASSERT_TRUE(onvif::parse_utc("2026-12-21T08:00:00.2509Z", ms));
    EXPECT_EQ(ms, 1797840000250);
    for (const char *bad : {"2026-12-21T08:00:00", "2026-12-21T08:00:00.Z", "2026-13-21T08:00:00Z", "yesterday"})
        EXPECT_FALSE(onvif::parse_utc(bad, ms)) << bad;
    const onvif::Node h = header_with(token("alice", kAliceDigest, kAliceNonce, kAliceCreated));
    TokenChecker check(kAliceCreatedMs + 60000); // the server's clock, in ms
    EXPECT_EQ(check(h), onvif::TokenCheck::kOk) << check.why;
    ASSERT_NE(check.user, nullptr);
    EXPECT_EQ(check.user->name, "alice");
    EXPECT_EQ(check(h), onvif::TokenCheck::kBad);
    EXPECT_NE(check.why.find("replay"), std::string::npos) << check.why;
    // The same token, the Created's text written otherwise: another digest.
    const onvif::Node other =
        header_with(token("alice", kAliceDigest, "AAECAwQFBgcICQoLDA0ODg==", "2026-12-21T08:00:00.000Z"));
    check.in.now_ms = kAliceCreatedMs;
    EXPECT_EQ(check(other), onvif::TokenCheck::kBad);
    EXPECT_EQ(check.why.find("p\xc3\xa4ssword"), std::string::npos);
}

TEST(UsernameToken, CreatedAheadOrBeforeTheStartOrAnEmptyNonceIsRefused)
{
    const int64_t created = kAliceCreatedMs;
    const onvif::Node h = header_with(token("alice", kAliceDigest, kAliceNonce, kAliceCreated));
    struct Case {
        int64_t now, started;
        onvif::TokenCheck want;
        const char *why;
    } cases[] = {
        {created - 5001, INT64_MIN, onvif::TokenCheck::kBad, "ahead"},
        {created - 5000, INT64_MIN, onvif::TokenCheck::kOk, ""},
        {created + 300000, INT64_MIN, onvif::TokenCheck::kOk, ""},
        {created + 300001, INT64_MIN, onvif::TokenCheck::kBad, "5 minutes old"},
        {created + 1000, created + 1, onvif::TokenCheck::kBad, "before isp-onvif started"},
        {created + 1000, created, onvif::TokenCheck::kOk, ""},
    };
    for (const Case &c : cases) {
        TokenChecker check(c.now, 0, c.started);
        EXPECT_EQ(check(h), c.want) << c.now - created;
        EXPECT_NE(check.why.find(c.why), std::string::npos) << check.why;
    }
    TokenChecker check(created);
    EXPECT_EQ(check(header_with(token("alice", kAliceDigest, "", kAliceCreated))), onvif::TokenCheck::kBad);
    EXPECT_NE(check.why.find("Nonce"), std::string::npos) << check.why;
}

TEST(UsernameToken, AWrongPasswordTakesItsNamesTurnAndOthersWait)
{
    // alice's token with bob's name: a wrong password for bob.
    const onvif::Node wrong = header_with(token("bob", kAliceDigest, kAliceNonce, kAliceCreated));
    const onvif::Node right = header_with(token("alice", kAliceDigest, kAliceNonce, kAliceCreated));
    TokenChecker check(kAliceCreatedMs, 100000);
    EXPECT_EQ(check(wrong), onvif::TokenCheck::kBad);
    // bob's next checks wait a second each: 101.0 s, 102.0 s, ... up to 5 s ahead, then busy.
    for (int64_t turn = 101000; turn <= 105000; turn += 1000) {
        EXPECT_EQ(check(wrong), onvif::TokenCheck::kWait);
        EXPECT_EQ(check.in.wait_ms, turn);
    }
    EXPECT_EQ(check(wrong), onvif::TokenCheck::kBusy);
    // The turn come, the check runs without asking again.
    check.in.turn_held = true;
    check.in.mono_ms = 101000;
    EXPECT_EQ(check(wrong), onvif::TokenCheck::kBad);
    // Another name is not slowed.
    check.in.turn_held = false;
    EXPECT_EQ(check(right), onvif::TokenCheck::kOk) << check.why;
}

// The page's sessions: four live a login, fifteen minutes idle, and an
// ended one's browser challenged afresh for the Digest it ended with alone.
TEST(PageSessions, LimitsIdleAndSignOut)
{
    onvif::PageSessions s;
    const int64_t t0 = 1000000;
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(s.open("admin", "n" + std::to_string(i), t0 + i));
    EXPECT_EQ(s.live("admin", t0 + 5), 4u);
    EXPECT_FALSE(s.touch(ids[0], "admin", "n0", t0 + 5)) << "the oldest ended for the fifth";
    EXPECT_TRUE(s.signed_out(ids[0], "n0", t0 + 5));
    EXPECT_FALSE(s.signed_out(ids[0], "fresh", t0 + 5)) << "an answer to a new challenge is a new sign-in";
    EXPECT_TRUE(s.touch(ids[1], "admin", "n1b", t0 + 6));
    EXPECT_FALSE(s.touch(ids[1], "viewer", "n1b", t0 + 6)) << "another login's cookie";
    EXPECT_EQ(s.open("viewer", "v", t0 + 6).size(), 32u) << "another login has room of its own";
    // Sign-out: the nonce of the sign-out's own request is the one refused.
    EXPECT_TRUE(s.end(ids[2], "n2-last", t0 + 7));
    EXPECT_FALSE(s.end(ids[2], "n2-last", t0 + 7));
    EXPECT_TRUE(s.signed_out(ids[2], "n2-last", t0 + 8));
    EXPECT_FALSE(s.signed_out(ids[2], "n2", t0 + 8));
    // Fifteen minutes with no request ends a session; a request within them keeps it.
    const int64_t idle = onvif::PageSessions::kIdleMs;
    EXPECT_TRUE(s.touch(ids[3], "admin", "n3", t0 + 3 + idle - 1)) << "last asked at t0 + 3";
    EXPECT_FALSE(s.touch(ids[1], "admin", "n1b", t0 + 6 + idle)) << "idle since t0 + 6";
    EXPECT_TRUE(s.signed_out(ids[1], "n1b", t0 + 6 + idle));
    EXPECT_FALSE(s.signed_out("unknown", "n1b", t0)) << "no cookie of ours: nothing to refuse";
    // The ended ones kept are bounded: the oldest is forgotten.
    for (int i = 0; i < 40; ++i)
        s.end(s.open("user" + std::to_string(i), "x", t0 + 10 * idle), "x", t0 + 10 * idle);
    EXPECT_FALSE(s.signed_out(ids[2], "n2-last", t0 + 10 * idle));
}

TEST(Auth, TheNonceADigestAnswers)
{
    EXPECT_EQ(onvif::digest_nonce("Digest username=\"a\", realm=\"r\", nonce=\"abc\\\"d\", uri=\"/\""), "abc\"d");
    EXPECT_EQ(onvif::digest_nonce("Digest nonce=xyz, qop=auth"), "xyz");
    EXPECT_EQ(onvif::digest_nonce("Basic YWRtaW46eA=="), "");
    EXPECT_EQ(onvif::digest_nonce("Digest nonce=\"a\", nonce=\"b\""), "") << "a parameter twice";
}

TEST(ReplayCache, OneUsersFloodLeavesTheOthersAndFreshTokensAlone)
{
    onvif::ReplayCache cache;
    const int64_t now = 1797840000000; // ms
    // 4,200 tokens of one user, Created 4 s ahead: its share of 1,024 fills.
    for (int i = 0; i < 4200; ++i)
        ASSERT_EQ(cache.admit("viewer", "flood" + std::to_string(i), now + 4000 - 4200 + i, now),
                  onvif::ReplayCache::Verdict::kNew)
            << i;
    // A token of that user older than the ones let go: not told from a replay.
    EXPECT_EQ(cache.admit("viewer", "late", now, now), onvif::ReplayCache::Verdict::kRateExceeded);
    // A kept nonce again is a replay; a let-go one is not called one.
    EXPECT_EQ(cache.admit("viewer", "flood4199", now + 5000, now), onvif::ReplayCache::Verdict::kReplay);
    EXPECT_EQ(cache.admit("viewer", "flood0", now + 5000, now), onvif::ReplayCache::Verdict::kNew);
    // Every other user is untouched, the Administrator first.
    EXPECT_EQ(cache.admit("admin", "a", now, now), onvif::ReplayCache::Verdict::kNew);
    EXPECT_EQ(cache.admit("admin", "a", now, now), onvif::ReplayCache::Verdict::kReplay);
    // Past the window, the share is free again.
    EXPECT_EQ(cache.admit("viewer", "later", now + 400000, now + 400000), onvif::ReplayCache::Verdict::kNew);
}

TEST(ReplayCache, OneHundredThousandFreshTokensInARowAreAllTaken)
{
    // 100,000 tokens in 25 s, four to a millisecond, as a busy client sends them.
    onvif::ReplayCache cache;
    const int64_t start = 1797840000000;
    for (int64_t i = 0; i < 100000; ++i)
        ASSERT_EQ(cache.admit("admin", "t" + std::to_string(i), start + i / 4, start + i / 4),
                  onvif::ReplayCache::Verdict::kNew)
            << i;
}

TEST(Endpoint, NameBasedUuidOfTheMachineAndName)
{
    // The address must come out the same for the same machine and name, since discovery clients
    // know a device by it, and must change when either of the two does.
    const std::string a = onvif::endpoint_uuid("3d1219c7c4c5404aaa1f6d2a48adfda4", "camera");
    EXPECT_EQ(a, onvif::endpoint_uuid("3d1219c7c4c5404aaa1f6d2a48adfda4", "camera"));
    EXPECT_NE(a, onvif::endpoint_uuid("3d1219c7c4c5404aaa1f6d2a48adfda4", "camera2"));
    EXPECT_NE(a, onvif::endpoint_uuid("0d1219c7c4c5404aaa1f6d2a48adfda4", "camera"));
    // 9 characters of urn:uuid: and 36 of the UUID. The size is asserted first because the checks
    // below index into the string: position 14 of the UUID is the version digit and position 19
    // the variant.
    ASSERT_EQ(a.size(), 45u);
    EXPECT_EQ(a.compare(0, 9, "urn:uuid:"), 0);
    EXPECT_EQ(a[9 + 14], '5') << "version 5";
    EXPECT_NE(std::string("89ab").find(a[9 + 19]), std::string::npos) << "RFC 4122 variant";
}

// The prefixes s, a and d are declared here, and any other prefix used in `inside` must come
// through `decls` or be declared on the element itself. The fixed MessageID is what an answer has
// to relate to.
std::string probe(const std::string &inside, const std::string &decls = "")
{
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" " +
           decls + "><s:Header><a:MessageID>urn:uuid:1</a:MessageID></s:Header><s:Body><d:Probe>" + inside +
           "</d:Probe></s:Body></s:Envelope>";
}

// "show file": what a save would write apart from what the file holds.
TEST(Camera, ShowFileIsReadIntoWhatASaveWritesAndWhatTheFileHolds)
{
    const onvif::FileState f =
        onvif::parse_file("file /etc/camera.isp differs\nsave contrast value 40\nsave isp time us\n"
                          "saved contrast value 60\nsaved daynight off");
    EXPECT_TRUE(f.configured && f.differs);
    EXPECT_EQ(f.save, (std::vector<std::string>{"contrast value 40", "isp time us"}));
    EXPECT_EQ(f.saved, (std::vector<std::string>{"contrast value 60", "daynight off"}));
    const onvif::FileState none = onvif::parse_file("file none\nsave brightness 3");
    EXPECT_FALSE(none.configured || none.differs);
    EXPECT_TRUE(onvif::parse_file("file /a same").configured);
}

// "list machine" read once: each offered mask lands with its control, and
// each control, form, argument and word with its label.
TEST(Camera, OffersAreReadFromTheLayersListMachine)
{
    onvif::Offers o;
    ASSERT_TRUE(onvif::parse_offers("control awb awb\n"
                                    "label awb - - - White balance\n"
                                    "form awb preset\n"
                                    "label awb preset - - Sensor preset\n"
                                    "arg awb preset N value - offered 0 1 2 3\n"
                                    "label awb preset N - White balance preset\n"
                                    "control ltm ltm\n"
                                    "form ltm on\n"
                                    "arg ltm on LEVEL value - offered 0 1 5\n"
                                    "startup ltm off\n"
                                    "control color saturation\n"
                                    "card color Picture\n"
                                    "form color -\n"
                                    "arg color - MODE value - words color mono\n"
                                    "choice color - MODE color Colour\n"
                                    "choice color - MODE mono Monochrome\n"
                                    "startup color color\n"
                                    "control ae ae\n"
                                    "form ae auto\n"
                                    "arg ae auto TIME_US limit us range 0 500000\n"
                                    "label ae auto TIME_US \xc2\xb5s Exposure time limit\n"
                                    "startup ae unknown\n"
                                    "setting daynight\n"
                                    "label daynight - - - Day/night\n"
                                    "form daynight rule\n"
                                    "arg daynight rule HOLD_S value s range 1 3600\n"
                                    "label daynight rule HOLD_S s Hold\n"
                                    "isp gains 992 256 3968\n"
                                    "isp time us\n",
                                    o));
    EXPECT_EQ(o.awb_presets, 0xFu);
    EXPECT_EQ(o.ltm_levels, 0x23u);
    EXPECT_EQ(o.startup.at("ltm"), "off");
    EXPECT_EQ(o.time_max, 500000u);
    EXPECT_TRUE(o.gains_known);
    EXPECT_EQ(o.again * 10000 + o.dgain, 9920256u);
    EXPECT_EQ(o.total, 3968u);
    EXPECT_TRUE(o.time_in_us);
    ASSERT_EQ(o.controls.size(), 4u);
    const onvif::Described &awb = o.controls[0], &color = o.controls[2], &ae = o.controls[3];
    EXPECT_EQ(awb.label + "|" + awb.forms[0].label + "|" + awb.forms[0].args[0].label,
              "White balance|Sensor preset|White balance preset");
    EXPECT_EQ(color.card, "Picture");
    EXPECT_EQ(color.group, "saturation");
    EXPECT_EQ(color.forms[0].args[0].word_labels, (std::vector<std::string>{"Colour", "Monochrome"}));
    EXPECT_TRUE(color.startup_known);
    EXPECT_FALSE(ae.startup_known);
    EXPECT_EQ(ae.forms[0].args[0].shown_unit, "\xc2\xb5s");
    EXPECT_EQ(ae.forms[0].args[0].max, 500000u);
    ASSERT_EQ(o.daynight.forms.size(), 1u);
    EXPECT_EQ(o.daynight.label + "|" + o.daynight.forms[0].args[0].label + "|" + o.daynight.forms[0].args[0].shown_unit,
              "Day/night|Hold|s");
    EXPECT_FALSE(onvif::parse_offers("arg awb preset N value - offered 0\n", o)) << "no control: no list";
}

TEST(Discovery, TypesAsQNamesScopesByPrefix)
{
    onvif::Endpoint e;
    e.address = "urn:uuid:x";
    e.scopes = {"onvif://www.onvif.org/name/garden-cam", "onvif://www.onvif.org/hardware/qz1234"};
    const std::string nvt = "xmlns:n=\"http://www.onvif.org/ver10/network/wsdl\"";
    const std::string dev = "xmlns:dev=\"http://www.onvif.org/ver10/device/wsdl\"";
    const struct {
        std::string doc;
        bool answered;
    } cases[] = {
        {probe(""), true},
        {probe("<d:Types>n:NetworkVideoTransmitter</d:Types>", nvt), true},
        {probe("<d:Types>dev:Device n:NetworkVideoTransmitter</d:Types>", nvt + " " + dev), true},
        {probe("<d:Types xmlns:x=\"http://www.onvif.org/ver10/network/wsdl\">x:NetworkVideoTransmitter</d:Types>"),
         true},
        {probe("<d:Types>n:Device</d:Types>", nvt), false},
        {probe("<d:Types>n:NetworkVideoTransmitter</d:Types>"), false}, // the prefix is not declared
        {probe("<d:Types>n:Printer</d:Types>", nvt), false},
        {probe("<d:Scopes>onvif://www.onvif.org/name</d:Scopes>"), true},
        {probe("<d:Scopes>ONVIF://WWW.ONVIF.ORG/name/garden-cam</d:Scopes>"), true},
        {probe("<d:Scopes>onvif://www.onvif.org/name/garden</d:Scopes>"), false},
        {probe("<d:Scopes>onvif://www.onvif.org/nam</d:Scopes>"), false},
        {probe("<d:Scopes>onvif://www.onvif.org/name onvif://www.onvif.org/hardware/qz1234</d:Scopes>"), true},
        {probe("<d:Scopes MatchBy=\"http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0\">"
               "onvif://www.onvif.org/name</d:Scopes>"),
         false},
        {probe("<d:Scopes MatchBy=\"http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0\">"
               "onvif://www.onvif.org/hardware/qz1234</d:Scopes>"),
         true},
        {probe("<d:Scopes MatchBy=\"urn:other\">onvif://www.onvif.org/name</d:Scopes>"), false},
        {probe("<d:Scopes>onvif://www.example.org/name</d:Scopes>"), false},               // another authority
        {probe("<d:Scopes>onvif://www.onvif.org/name/garden-cam/more</d:Scopes>"), false}, // longer than ours
    };
    // Each answer's MessageID is a random (version 4, RFC 4122 variant) UUID.
    for (int i = 0; i < 8; ++i) {
        const std::string doc = probe("");
        const onvif::Answer a = onvif::answer_datagram(e, doc.data(), doc.size(), "http://10.0.0.1/onvif", 7);
        const size_t at = a.xml.find("MessageID>urn:uuid:");
        ASSERT_NE(at, std::string::npos) << a.xml;
        const std::string id = a.xml.substr(at + 19, 36);
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    }
    for (const auto &c : cases) {
        const onvif::Answer a = onvif::answer_datagram(e, c.doc.data(), c.doc.size(), "http://10.0.0.1/onvif", 7);
        EXPECT_EQ(a.reply, c.answered) << c.doc;
        if (a.reply) {
            EXPECT_NE(a.xml.find("<a:RelatesTo>urn:uuid:1</a:RelatesTo>"), std::string::npos);
            EXPECT_NE(a.xml.find("<d:XAddrs>http://10.0.0.1/onvif</d:XAddrs>"), std::string::npos);
        }
    }
    // A datagram with no Body is no probe: no answer, and nothing read past it.
    const std::string headless =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header/></s:Envelope>";
    EXPECT_FALSE(onvif::answer_datagram(e, headless.data(), headless.size(), "", 1).reply);
    std::string hello = probe("");
    hello.replace(hello.find("<d:Probe>"), 9, "<d:Hello>").replace(hello.find("</d:Probe>"), 10, "</d:Hello>");
    EXPECT_FALSE(onvif::answer_datagram(e, hello.data(), hello.size(), "", 1).reply) << "another device's Hello";
}

// What of a URI may go into the page's headers: its origin, only when the
// host and port are plain.
TEST(Config, TheOriginOfAUri)
{
    const struct {
        const char *uri, *origin;
    } cases[] = {
        {"http://10.0.0.5:8081/snapshot.jpg?ch=1", "http://10.0.0.5:8081"},
        {"https://camera.local/snap", "https://camera.local"},
        {"http://[fe80::1]:80/x", "http://[fe80::1]:80"},
        {"http://camera.local:8080", "http://camera.local:8080"},
        {"http://a.b;script-src *", ""},
        {"http://a b/", ""},
        {"rtsp://10.0.0.5/stream", ""},
        {"/snapshot.jpg", ""},
        {"http:///x", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(onvif::origin_of(c.uri), c.origin) << c.uri;
}

TEST(Config, OptionsAndTheFileShareOneGrammar)
{
    std::string path = scratch_base();
    path += "/onvif_config_XXXXXX";
    const int fd = mkstemp(&path[0]);
    ASSERT_GE(fd, 0);
    const std::string text = "# isp-onvif\nconnect /run/camera/isp.sock\n  users /etc/isp-onvif/users  # 0600\n"
                             "video 1280x720@30\ninterface eth0\ninterface wlan0\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    onvif::Config c;
    std::string why;
    std::vector<std::string> args = {"isp-onvif", "--config", path, "--name", "gate"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    ASSERT_TRUE(onvif::parse_config(static_cast<int>(argv.size()), argv.data(), c, why)) << why;
    EXPECT_EQ(c.connect, "/run/camera/isp.sock");
    EXPECT_EQ(c.users, "/etc/isp-onvif/users");
    EXPECT_EQ(c.width * 10000 + c.height, 12800720u);
    EXPECT_EQ(c.fps, 30u);
    EXPECT_EQ(c.interfaces, (std::vector<std::string>{"eth0", "wlan0"}));
    EXPECT_EQ(c.name, "gate");
    // --interface none: no discovery, whatever the file named.
    args.insert(args.end(), {"--interface", "none"});
    argv.clear();
    for (std::string &a : args)
        argv.push_back(&a[0]);
    onvif::Config off;
    ASSERT_TRUE(onvif::parse_config(static_cast<int>(argv.size()), argv.data(), off, why)) << why;
    EXPECT_TRUE(off.interfaces.empty());

    const struct {
        std::string line, message;
    } bad[] = {
        {"video 1280x720", ":2: --video is WIDTHxHEIGHT@FPS, as 1920x1080@25"},
        {"listen", ":2: --listen needs a value"},
        {"colour red", ":2: unknown option --colour"},
        {"name a b", ":2: one option and one value a line"},
        {"config /etc/other", ":2: a config file names no other"},
        {"digest sha1", ":2: --digest is md5 or sha256"},
        {"nonce-lifetime 0", ":2: --nonce-lifetime is 1 to 3600 seconds"},
        {"video 1920x1080@1001", ":2: --video is WIDTHxHEIGHT@FPS, as 1920x1080@25"},
        {"video 16385x1080@25", ":2: --video is WIDTHxHEIGHT@FPS, as 1920x1080@25"},
        {"streaming-scope yes", ":2: --streaming-scope is on or off"},
        {"stream-uri rtsp://admin:secret@10.0.0.2/main",
         ":2: --stream-uri: the URI holds credentials (USER:PASSWORD@), which every client would read; the client "
         "signs in to the streamer itself"},
        {"snapshot-uri http://u@cam/snap.jpg",
         ":2: --snapshot-uri: the URI holds credentials (USER:PASSWORD@), which every client would read; the client "
         "signs in to the streamer itself"},
    };
    for (const auto &b : bad) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "connect /x\n%s\n", b.line.c_str());
        fclose(f);
        onvif::Config d;
        std::vector<std::string> a2 = {"isp-onvif", "--config", path};
        std::vector<char *> v2;
        for (std::string &a : a2)
            v2.push_back(&a[0]);
        EXPECT_FALSE(onvif::parse_config(static_cast<int>(v2.size()), v2.data(), d, why)) << b.line;
        EXPECT_EQ(why, path + b.message) << b.line;
    }
    unlink(path.c_str());
}

// What discovery announces and GetScopes answers: the Streaming scope goes
// with a stream URI unless left out or already named; the MAC's with an
// interface that has one.
TEST(Discovery, TheScopesFollowTheStreamAndTheInterface)
{
    const struct {
        std::string stream_uri;
        bool streaming_scope;
        std::vector<std::string> scopes;
        std::string mac;
        std::vector<std::string> expected; // past the type, name and hardware scopes
    } cases[] = {
        {"", true, {}, "", {}},
        {"rtsp://cam/main", true, {}, "", {"onvif://www.onvif.org/Profile/Streaming"}},
        {"rtsp://cam/main", false, {}, "", {}},
        {"rtsp://cam/main",
         true,
         {"onvif://www.onvif.org/Profile/Streaming"},
         "02:00:00:00:00:01",
         {"onvif://www.onvif.org/mac/02:00:00:00:00:01", "onvif://www.onvif.org/Profile/Streaming"}},
        {"", true, {"onvif://www.onvif.org/Profile/T"}, "", {"onvif://www.onvif.org/Profile/T"}},
    };
    for (const auto &c : cases) {
        onvif::Config cfg;
        cfg.stream_uri = c.stream_uri;
        cfg.streaming_scope = c.streaming_scope;
        cfg.scopes = c.scopes;
        std::vector<std::string> got;
        for (const onvif::Scope &s : onvif::device_scopes(cfg, c.mac)) {
            got.push_back(s.uri);
            // Only the name and the location are a user's to configure.
            const bool configurable = s.uri.find("/name/") != std::string::npos;
            EXPECT_EQ(s.fixed, !configurable) << s.uri;
        }
        std::vector<std::string> want = {"onvif://www.onvif.org/type/video_encoder",
                                         "onvif://www.onvif.org/name/camera",
                                         "onvif://www.onvif.org/hardware/qzadv-isp"};
        want.insert(want.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(got, want) << c.stream_uri << " " << c.mac;
    }
}

// xmlns="" takes an element out of the default namespace: expat names no
// URI for it.
TEST(Xml, ADefaultNamespaceUndeclaredLeavesTheElementInNone)
{
    const std::string doc = "<a xmlns=\"urn:x\"><b xmlns=\"\"><c/></b><d/></a>";
    onvif::Node root;
    std::string why;
    ASSERT_EQ(onvif::parse(doc.data(), doc.size(), root, why), onvif::ParseError::kNone) << why;
    const onvif::Node &a = root.children[0];
    EXPECT_EQ(a.ns, "urn:x");
    EXPECT_EQ(a.children[0].ns, "");
    EXPECT_EQ(a.children[0].children[0].ns, "");
    EXPECT_EQ(a.children[1].ns, "urn:x");
    // An attribute of no namespace after one of a namespace is of none.
    const std::string attrs = "<a xmlns:x=\"urn:x\" x:one=\"1\" two=\"2\"/>";
    onvif::Node r2;
    ASSERT_EQ(onvif::parse(attrs.data(), attrs.size(), r2, why), onvif::ParseError::kNone) << why;
    ASSERT_NE(r2.children[0].attr("two"), nullptr);
    EXPECT_EQ(*r2.children[0].attr("two"), "2");
    ASSERT_NE(r2.children[0].attr("one", "urn:x"), nullptr);
    EXPECT_EQ(r2.children[0].attr("one"), nullptr) << "one is of urn:x";
}

// An encoding other than H.264 and JPEG: the options name the quality alone.
TEST(Media, EncoderOptionsOfAnEncodingOfNoOptionsElement)
{
    struct Away : onvif::Backend {
        onvif::Reply exec(onvif::Link::Channel, const std::string &) override { return onvif::Reply(); }
        onvif::Reply transact(onvif::Link::Channel, const std::vector<std::string> &, bool) override
        {
            return onvif::Reply();
        }
    } away;
    onvif::Daemon d;
    d.backend = &away;
    d.users = {{"admin", onvif::Role::kAdministrator, "adm1n"}};
    onvif::HttpAuth http;
    http.check = [&](const onvif::User *&user) {
        user = &d.users[0];
        return onvif::HttpCredentials::kOk;
    };
    const std::string body = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
                             "<GetVideoEncoderConfigurationOptions xmlns=\"http://www.onvif.org/ver10/media/wsdl\"/>"
                             "</s:Body></s:Envelope>";
    for (const char *encoding : {"H265", "JPEG"}) {
        d.cfg.encoding = encoding;
        const onvif::SoapResult r = onvif::handle_soap(d, "/onvif/media_service", body, "http://127.0.0.1", http, 0);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_NE(r.body.find("<tt:QualityRange>"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("<tt:H264>"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("<tt:JPEG>") != std::string::npos, std::string(encoding) == "JPEG") << r.body;
    }
}

// The page's API bodies: what is refused before anything reaches the layer.
TEST(ApiBody, ShapesRefusedAndNamesTaken)
{
    const struct {
        const char *path, *body;
        int status; // 0: taken
    } cases[] = {
        {"/api/set", "{\"lines\": [\"brightness 10\"]}", 0},
        {"/api/set", "{\"lines\": \"brightness 10\"}", 400},
        {"/api/set", "{\"lines\": []}", 400},
        {"/api/set", "{\"lines\": [\"brightness 10\"], \"try\": 1}", 400},
        {"/api/set", "{\"lines\": [\"a\\u0001b\"]}", 422},
        {"/api/profile", "{\"name\": \"Zone-9_b\"}", 0},
        {"/api/profile", "{\"name\": \"zone 9\"}", 400},
        {"/api/profile", "{\"name\": 9}", 400},
    };
    // A body that is no JSON, or no object, says which.
    for (const auto &m :
         {std::make_pair("{lines", "malformed JSON: "), std::make_pair("[1]", "the body is not an object")}) {
        onvif::ApiLines out;
        int status = 0;
        std::string json;
        EXPECT_FALSE(onvif::parse_api_body("/api/set", m.first, out, status, json));
        EXPECT_EQ(status, 400);
        EXPECT_NE(json.find(m.second), std::string::npos) << json;
    }
    for (const auto &c : cases) {
        onvif::ApiLines out;
        int status = 0;
        std::string json;
        EXPECT_EQ(onvif::parse_api_body(c.path, c.body, out, status, json), c.status == 0) << c.body << " " << json;
        if (c.status != 0) {
            EXPECT_EQ(status, c.status) << c.body;
        }
    }
}

TEST(Xml, WriterEscapesEveryTextAndAttribute)
{
    onvif::Writer w;
    w.open("a").attr("b", "\"<&>'").text("<&>").close("a").open("c").close("c");
    EXPECT_EQ(w.str(), "<a b=\"&quot;&lt;&amp;&gt;&apos;\">&lt;&amp;&gt;</a><c/>");
    // XML 1.0 has room for TAB, LF and CR alone of the control characters.
    onvif::Writer c;
    c.open("t")
        .text(std::string("a\tb\nc\rd\x01"
                          "e\x1f"
                          "f",
                          11))
        .close("t");
    EXPECT_EQ(c.str(), "<t>a\tb\nc\rd&#xFFFD;e&#xFFFD;f</t>");
}

} // namespace
