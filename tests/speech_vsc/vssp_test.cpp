/*
 * Checks the VSSP packet code from three sides: building text from a packet, parsing text into
 * one, and the auth block, key-value list and codings used along the way. The build tests compare
 * whole strings byte for byte, so the order of pairs, escaping and lengths are all pinned. The
 * parse tests feed in hand-written lines or the output of the build helper and read the result
 * back through the accessors. Parsed parts point into the caller's text, so that text has to
 * outlive the packet.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "speech/vsc/protocol/vssp.h"
#include "speech/vsc/port/vsp_port.h"

namespace {

// Lets a unique_ptr release the packet on every way out of a test, including the early return of a
// failed ASSERT.
struct PacketDeleter {
    void operator()(vssp_packet* p) const { vssp_release_packet(p); }
};
using Packet = std::unique_ptr<vssp_packet, PacketDeleter>;

// size goes in as the room and comes back as the length written, to which the string is then cut.
// A failure turns into text such as "<error 10117>", so a single string comparison covers both the
// output and the error code.
std::string build(vssp_packet* p, int room = 8192) {
    std::string out((size_t)room, '\0');
    int size = room;
    int ret = vssp_packet_build(p, out.data(), &size);
    if (ret != 0) return "<error " + std::to_string(ret) + ">";
    out.resize((size_t)size);
    return out;
}

// A failed ASSERT here returns from this helper only, and the test that called it runs on. Without
// a part the pair goes to the packet's own line; with one it goes to that part's body.
void set(vssp_packet* p, const char* name, const std::string& value, vssp_content* part = nullptr) {
    ASSERT_EQ(vssp_set_param(p, name, value.data(), (int)value.size(), part), 0) << name;
}

// Parses from an exact-size heap copy, so that any read past the text is
// caught by the address sanitizer.
Packet parse(const std::string& text, const char* boundary) {
    std::vector<char> copy(text.begin(), text.end());
    // Being static, the store outlives every packet made here. When it grows, the inner vectors
    // are moved and keep their heap buffers, so pointers held by earlier packets stay valid.
    static std::vector<std::vector<char>> keep;  // parts borrow the text
    keep.push_back(std::move(copy));
    auto& owned = keep.back();
    return Packet(vssp_packet_parse(owned.data(), (int)owned.size(), boundary, nullptr));
}

// The marker text keeps a parameter that is missing apart from one that is present with an empty
// value.
std::string param(vssp_packet* p, const char* name) {
    int len = 0;
    const char* v = vssp_get_param(p, name, &len, nullptr);
    return v ? std::string(v, (size_t)len) : "<absent>";
}

TEST(VsspBuild, BareParameterLines) {
    Packet req(vssp_new_packet("asr", nullptr, 0));
    set(req.get(), "cmd", "ssb");
    set(req.get(), "aue", "speex-wb;7");
    set(req.get(), "cmd", "grs");  // replaced: one pair, at the end
    set(req.get(), "use_short", "1");
    // The second cmd lands behind aue, because replacing a pair removes the old one and appends
    // the new. use_short does not show up in the line: setting it changes the packet's flag
    // instead. A space becomes +, while the dot, dash and semicolon are written as %2E, %2D and
    // %3B. With no auth field set the key is 00.
    EXPECT_EQ(build(req.get()), "ver=VSSP+0%2E9&sub=asr&aue=speex%2Dwb%3B7&cmd=grs&key=00");
    EXPECT_EQ(req->use_short, 1);

    Packet rsp(vssp_new_packet(nullptr, nullptr, 0));
    set(rsp.get(), "ret", "11004");
    set(rsp.get(), "rsn", "no login");
    // A packet made without a sub has no sub pair at all, so ret follows the version directly.
    EXPECT_EQ(build(rsp.get()), "ver=VSSP+0%2E9&ret=11004&rsn=no+login&key=00");

    EXPECT_EQ(vssp_set_param(req.get(), "x", "", 0, nullptr), VSP_ERR_INVALID_PARA_VALUE);
    EXPECT_EQ(vssp_set_param(req.get(), nullptr, "v", 1, nullptr), VSP_ERR_INVALID_PARA);
    EXPECT_EQ(vssp_set_param(nullptr, "x", "v", 1, nullptr), VSP_ERR_NULL_HANDLE);
    // ver and sub alone take 14 + 8 = 22 characters, so 20 cannot hold the line. The refused calls
    // above left the packet intact, which is why it can still be used here.
    EXPECT_EQ(build(req.get(), 20), "<error 10117>");
}

TEST(VsspBuild, PartsNewestFirstWithBoundaryAndHeads) {
    Packet p(vssp_new_packet("asr", nullptr, 0));
    set(p.get(), "cmd", "auw");
    // The audio part is made first and the event part second, yet the text carries the event part
    // first: a new part goes in front of the older ones.
    vssp_content* a = vssp_new_content(p.get(), "binary/audio", "speex-wb");
    ASSERT_EQ(vssp_set_content_data(a, "AAA", 3, 0), 0);
    vssp_content* b = vssp_new_content(p.get(), "text/event", nullptr);
    set(p.get(), "n", "v w", b);
    set(p.get(), "m", "2", b);
    // A delimiter line is two dashes followed by the boundary, which gives "----" here; the
    // closing line adds two more dashes, which gives "------".
    EXPECT_STREQ(p->boundary, "--");
    const std::string line = "ver=VSSP+0%2E9&sub=asr&cmd=auw&key=00";
    // Each length counts the encoded body: "n=v+w&m=2" is 9 characters and the parameter line is
    // 37. The line break before the next delimiter is not counted.
    EXPECT_EQ(build(p.get()), "----\r\nContent-Length:" + std::to_string(line.size()) +
                                  "\r\nContent-Type:text/plain\r\n\r\n" + line +
                                  "\r\n----\r\nContent-Length:9\r\nContent-Type:text/event\r\n\r\nn=v+w&m=2"
                                  "\r\n----\r\nContent-Length:3\r\nContent-Type:binary/audio\r\n"
                                  "Content-Encoding:speex-wb\r\n\r\nAAA"
                                  "\r\n------");

    // Only the head names change, to CL, CT and CE. The bodies, lengths and delimiters stay as
    // they were.
    p->use_short = 1;
    EXPECT_EQ(build(p.get()), "----\r\nCL:" + std::to_string(line.size()) + "\r\nCT:text/plain\r\n\r\n" + line +
                                  "\r\n----\r\nCL:9\r\nCT:text/event\r\n\r\nn=v+w&m=2"
                                  "\r\n----\r\nCL:3\r\nCT:binary/audio\r\nCE:speex-wb\r\n\r\nAAA\r\n------");

    // A data part refuses parameters, a parameter part refuses data.
    EXPECT_EQ(vssp_set_param(p.get(), "x", "1", 1, a), VSP_ERR_INVALID_PARA);
    EXPECT_EQ(vssp_set_content_data(b, "x", 1, 0), VSP_ERR_NULL_HANDLE);
    // A part with neither fails the build.
    vssp_new_content(p.get(), "text/log", nullptr);
    EXPECT_EQ(build(p.get()), "<error 10118>");
}

TEST(VsspAuth, ParameterVectors) {
    // bits is the flag value expected once the non-null fields are set: 4 for field4, 8 for field8
    // and 16 for ext. The two characters after "&key=" are those flags in hex, so 4 | 8 reads 0c
    // and 16 reads 10. With no field set nothing follows them.
    struct Case {
        int bits;
        const char* field4;
        const char* field8;
        const char* ext;
        const char* text;
    } cases[] = {
        {0, nullptr, nullptr, nullptr, "&key=00"},
        {4, "1", nullptr, nullptr, "&key=049yq10y5L5mQ="},
        {4 | 8, "abcd", "12345", nullptr, "&key=0c7KxxWzbN^XYGT1d8UOD16g=="},
        {16, nullptr, nullptr, "ext-01", "&key=10YPW7224ph08="},
    };
    for (const auto& c : cases) {
        vssp_auth* auth = vssp_new_auth();
        if (c.field4) vssp_set_auth_field(auth, VSSP_AUTH_FIELD4, c.field4);
        if (c.field8) vssp_set_auth_field(auth, VSSP_AUTH_FIELD8, c.field8);
        if (c.ext) vssp_set_auth_field(auth, VSSP_AUTH_FIELD16, c.ext);
        EXPECT_EQ(auth->flag, c.bits);
        char out[VSSP_AUTH_PARAM_ROOM];
        // Goes in as the size of the buffer and comes back as the length of the text without its
        // terminator.
        int room = sizeof out;
        ASSERT_EQ(vssp_build_auth_param(auth, out, &room), 0);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(room, (int)strlen(c.text));

        vssp_auth* back = vssp_new_auth();
        // The parser takes the bare value, so the five characters of "&key=" are skipped in both
        // the pointer and the length.
        ASSERT_EQ(vssp_parse_auth_param(c.text + 5, (int)strlen(c.text) - 5, back), 0);
        EXPECT_EQ(back->flag, c.bits);
        // Starts as null, which EXPECT_STREQ does not take as equal to "". The getter therefore
        // has to hand out an empty string for a field that was not set.
        const char* f = nullptr;
        vssp_get_auth_field(back, VSSP_AUTH_FIELD4, &f);
        EXPECT_STREQ(f, c.field4 ? c.field4 : "");
        vssp_get_auth_field(back, VSSP_AUTH_FIELD8, &f);
        EXPECT_STREQ(f, c.field8 ? c.field8 : "");
        vssp_get_auth_field(back, VSSP_AUTH_FIELD16, &f);
        EXPECT_STREQ(f, c.ext ? c.ext : "");
        vssp_release_auth(back);
        vssp_release_auth(auth);
    }
    vssp_auth a = {};
    // The flags alone need two characters, so a value of one is refused.
    EXPECT_EQ(vssp_parse_auth_param("0", 1, &a), -1);
}

TEST(VsspAuth, LongFieldsAreCutAndOversizedBlocksRefused) {
    vssp_auth* auth = vssp_new_auth();
    vssp_set_auth_field(auth, VSSP_AUTH_FIELD1, std::string(40, 'x').c_str());
    // strlen finding 32 also shows that the shortened text is still terminated.
    EXPECT_EQ(strlen(auth->field1), 32u);
    // 32 + 160 bytes of block need 256 + 8 characters: more than the room.
    vssp_set_auth_field(auth, VSSP_AUTH_FIELD16, std::string(160, 'e').c_str());
    char out[VSSP_AUTH_PARAM_ROOM];
    int room = sizeof out;
    // Base64 turns each 3 bytes into 4 characters, so 192 bytes become 256. The other 8 are
    // "&key=", the two flag characters and the terminator.
    EXPECT_EQ(vssp_build_auth_param(auth, out, &room), VSP_ERR_NO_ENOUGH_BUFFER);
    vssp_release_auth(auth);
}

TEST(VsspAuth, CopyKeepsTargetSessionValueAndDropFirstField) {
    vssp_auth* src = vssp_new_auth();
    vssp_set_auth_field(src, VSSP_AUTH_FIELD1, "server-session");
    vssp_set_auth_field(src, VSSP_AUTH_FIELD4, "new");
    vssp_set_auth_field(src, VSSP_AUTH_FIELD16, "extid");
    vssp_auth* dst = vssp_new_auth();
    // Set before the copy: the value already in the target has to survive, while field1 and
    // field16, which the target lacks, are taken from the source.
    vssp_set_auth_field(dst, VSSP_AUTH_FIELD4, "mine");
    ASSERT_EQ(vssp_copy_auth(dst, src), 0);
    EXPECT_STREQ(dst->field1, "server-session");
    EXPECT_STREQ(dst->field4, "mine");
    EXPECT_STREQ(dst->field16, "extid");
    // Different pointers mean that each object has its own text, so both can be released at the
    // end of the test.
    EXPECT_NE(dst->field16, src->field16);

    // The last argument, 1, leaves field1 out of the packet's auth, flag bit and text alike, and
    // the rest is carried over. The packet lives until the end of the scope, after src has been
    // released, so it cannot lean on src.
    Packet p(vssp_new_packet("asr", src, 1));
    EXPECT_EQ(p->auth.flag & VSSP_AUTH_FIELD1, 0);
    EXPECT_STREQ(p->auth.field1, "");
    EXPECT_STREQ(p->auth.field16, "extid");
    vssp_release_auth(dst);
    vssp_release_auth(src);
}

TEST(VsspParse, BareResponseLine) {
    // Without a boundary the text is one bare line: parsing stops at the line break and "trailing"
    // is ignored.
    Packet p = parse("ver=VSSP+0%2E9&ret=0&rss=5&eid=a%26b&key=049yq10y5L5mQ=\r\ntrailing", nullptr);
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->version, "0.9");
    EXPECT_EQ(p->ret, 0);
    EXPECT_STREQ(p->sub, "");
    // ver and key are taken out into version and auth and cannot be read as parameters. ret is
    // kept in both places, as a number in the packet and as text in the list.
    EXPECT_EQ(param(p.get(), "ver"), "<absent>");
    EXPECT_EQ(param(p.get(), "ret"), "0");
    EXPECT_EQ(param(p.get(), "eid"), "a&b");
    EXPECT_EQ(param(p.get(), "key"), "<absent>");
    EXPECT_EQ(p->auth.flag, 4);
    EXPECT_STREQ(p->auth.field4, "1");
    EXPECT_EQ(vssp_next_content(p.get(), nullptr), nullptr);

    // There is no key pair here, and the line still parses.
    Packet r = parse("ver=VSSP+0%2E9&ret=11004&rsn=not+logged+in", nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ret, 11004);
    EXPECT_STREQ(r->reason, "not logged in");

    Packet q = parse("ver=VSSP+0%2E9&sub=asr&cmd=ssb", nullptr);
    ASSERT_TRUE(q);
    EXPECT_STREQ(q->sub, "asr");
}

TEST(VsspParse, PartsRoundTripNewestFirst) {
    Packet p(vssp_new_packet(nullptr, nullptr, 0));
    set(p.get(), "ret", "0");
    set(p.get(), "rss", "5");
    vssp_content* first = vssp_new_content(p.get(), "binary/recresult", nullptr);
    // 6 + 2 + 4 + 2 + 3 = 17 bytes. The parser has to step over the body by its length; a search
    // for the next delimiter would end this part after "result".
    vssp_set_content_data(first, "result\r\n----\r\none", 17, 0);  // a delimiter inside the data
    vssp_content* second = vssp_new_content(p.get(), "text/cfg", "gzip");
    vssp_set_content_data(second, "[s]\nk=v", 7, 0);
    std::string text = build(p.get());
    // The same packet goes through with long and with short head names, and the parser is not told
    // which form it gets.
    for (int use_short : {0, 1}) {
        p->use_short = use_short;
        text = build(p.get());
        Packet q = parse(text, "--");
        ASSERT_TRUE(q) << text;
        EXPECT_EQ(param(q.get(), "rss"), "5");
        // The text holds the newer part first; parsing puts each part in front,
        // so the walk goes from the last part in the text to the first.
        vssp_content* c = vssp_next_content(q.get(), nullptr);
        ASSERT_NE(c, nullptr);
        int len = 0;
        EXPECT_STREQ(vssp_content_type(c), "binary/recresult");
        const char* data = vssp_content_data(c, &len);
        EXPECT_EQ(std::string(data, (size_t)len), "result\r\n----\r\none");
        // Passing the current part moves the walk on by one. Null starts it, and null comes back
        // after the last part.
        c = vssp_next_content(q.get(), c);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(vssp_content_type(c), "text/cfg");
        EXPECT_STREQ(c->encoding, "gzip");
        data = vssp_content_data(c, &len);
        EXPECT_EQ(std::string(data, (size_t)len), "[s]\nk=v");
        EXPECT_EQ(vssp_next_content(q.get(), c), nullptr);
    }
}

TEST(VsspParse, Rejections) {
    const std::string line = "ver=VSSP+0%2E9&ret=0";
    // A good start of a multipart text. The line is 20 characters long, so the head says CL:20,
    // and most of the broken texts below go wrong only after it.
    const std::string head = "----\r\nCL:" + std::to_string(line.size()) + "\r\nCT:text/plain\r\n\r\n";
    // A null boundary has the text read as a bare line, "--" as parts. In the case with CL:50 only
    // 10 characters are left after the head, so the length has to be checked against the end of
    // the text before it is used.
    struct Case {
        const char* what;
        std::string text;
        const char* boundary;
    } cases[] = {
        {"first pair not ver", "ret=0&ver=VSSP+0%2E9", nullptr},
        {"wrong version", "ver=VSSP+1%2E0&ret=0", nullptr},
        {"only the version", "ver=VSSP+0%2E9", nullptr},
        {"neither sub nor ret", "ver=VSSP+0%2E9&cmd=x", nullptr},
        {"pair without =", "ver=VSSP+0%2E9&ret=0&junk", nullptr},
        {"empty", "", nullptr},
        {"boundary mismatch", "--xx\r\nCL:1\r\n\r\n" + line + "\r\n--xx--", "--"},
        {"head line without colon", "----\r\nbroken\r\n\r\n" + line + "\r\n------", "--"},
        {"no closing line", head + line + "\r\n----\r\nCL:2\r\n\r\nab\r\n", "--"},
        {"body longer than the text", head + line + "\r\n----\r\nCL:50\r\n\r\nab\r\n------", "--"},
        {"negative length", head + line + "\r\n----\r\nCL:-3\r\n\r\nab\r\n------", "--"},
        {"part head never ends", head + line + "\r\n----\r\nCL:2", "--"},
        {"garbage between parts", head + line + "\r\nxx\r\n------", "--"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse(c.text, c.boundary)) << c.what;
    // The same head and line with a proper closing line parse, so the refusals above that build on
    // them come from what was appended.
    EXPECT_TRUE(parse(head + line + "\r\n------", "--"));
}

TEST(KvList, RemoveKeepsLaterPairsAndLimitsHold) {
    // Room for three pairs and 16 bytes of names and values.
    kv_list* list = kv_list_new(3, 16);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(kv_list_add(list, "aa", 2, "11", 2, 0), 0);
    ASSERT_EQ(kv_list_add(list, "bb", 2, "22", 2, 0), 0);
    ASSERT_EQ(kv_list_add(list, "cc", 2, "33", 2, 0), 0);
    // The three pairs use 12 bytes and this one needs 2 more, which would fit. It is the number of
    // pairs that refuses it.
    EXPECT_EQ(kv_list_add(list, "d", 1, "4", 1, 0), VSP_ERR_LIST_FULL);
    ASSERT_EQ(kv_list_remove(list, "aa", 2), 0);
    EXPECT_EQ(kv_list_remove(list, "zz", 2), VSP_ERR_NOT_FOUND);
    std::vector<std::string> seen;
    // Names and values are read with their lengths, not as terminated strings.
    for (kv_pair* p = kv_list_first(list); p; p = kv_list_next(list, p)) {
        int nl = 0, vl = 0;
        const char* n = kv_list_key(p, &nl);
        const char* v = kv_list_value(p, &vl);
        seen.push_back(std::string(n, (size_t)nl) + "=" + std::string(v, (size_t)vl));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"bb=22", "cc=33"}));
    // 8 bytes used: a pair that would fill the 16-byte arena is refused.
    EXPECT_EQ(kv_list_add(list, "eeee", 4, "4444", 4, 0), VSP_ERR_NO_ENOUGH_BUFFER);
    // 8 + 6 = 14 bytes stay under the 16, and the place freed by "aa" is used again, since the
    // list held three pairs before.
    EXPECT_EQ(kv_list_add(list, "eee", 3, "444", 3, 0), 0);
    EXPECT_EQ(kv_list_new(0, 16), nullptr);
    kv_list_release(list);
}

TEST(Codings, UrlEncodeDecode) {
    struct Enc {
        // The last entry checks that empty input still gives a non-null result, with length 0.
        std::string in, out;
    } enc[] = {{"a.b", "a%2Eb"}, {"x y/z", "x+y%2Fz"}, {"\xC3\xA9", "%C3%A9"}, {"", ""}};
    for (const auto& c : enc) {
        char out[64];
        int room = sizeof out;
        ASSERT_NE(url_encode(c.in.data(), (int)c.in.size(), out, &room), nullptr);
        EXPECT_EQ(std::string(out, (size_t)room), c.out);
    }
    struct Dec {
        std::string in, out;
    } dec[] = {{"x+", "x "}, {"%41%4a", "AJ"}, {"a%zzb", "ab"}, {"50%", "50%"}, {"%4", "%4"}, {"%2e%2E", ".."}};
    for (const auto& c : dec) {
        char out[64];
        int room = sizeof out;
        ASSERT_NE(url_decode(c.in.data(), (int)c.in.size(), out, &room), nullptr) << c.in;
        EXPECT_EQ(std::string(out, (size_t)room), c.out) << c.in;
    }
    char small[4];
    int room = sizeof small;
    // Each dot grows to three characters, 9 in all, and the buffer has 4.
    EXPECT_EQ(url_encode("...", 3, small, &room), nullptr);
    room = 2;
    EXPECT_EQ(url_decode("abc", 3, small, &room), nullptr);
}

TEST(Codings, Base64CaretVariant) {
    char out[32];
    int room = sizeof out;
    ASSERT_NE(vsp_base64_encode("\xF8", 1, out, &room), nullptr);
    // The top six bits of 0xF8 are 62, for which standard Base64 writes +; this variant writes ^.
    // The remaining two bits are zero and give A.
    EXPECT_STREQ(out, "^A==");
    unsigned char bytes[16];
    room = sizeof bytes;
    ASSERT_NE(vsp_base64_decode("^A==", 4, bytes, &room), nullptr);
    EXPECT_EQ(room, 1);
    EXPECT_EQ(bytes[0], 0xF8);

    const unsigned char block[8] = {1, 2, 3, 250, 251, 252, 253, 254};
    room = sizeof out;
    ASSERT_NE(vsp_base64_encode(block, 8, out, &room), nullptr);
    EXPECT_EQ(room, 12);
    int n = sizeof bytes;
    ASSERT_NE(vsp_base64_decode(out, room, bytes, &n), nullptr);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(memcmp(bytes, block, 8), 0);

    room = 12;  // four characters a group plus the terminator do not fit
    EXPECT_EQ(vsp_base64_encode(block, 8, out, &room), nullptr);
    n = 7;
    // These 12 characters stand for 8 bytes. The room given is 7, and that counts even though the
    // array is larger.
    EXPECT_EQ(vsp_base64_decode("AQID^vv8/f4=", 12, bytes, &n), nullptr);
}

TEST(Codings, TeaAndMd5) {
    const uint32_t key[4] = {1, 2, 3, 4};
    uint32_t v[2] = {0x01234567, 0x89ABCDEF};
    tea_encipher(v, key);
    // Without this check a pair of functions that do nothing would pass the round trip below. Both
    // work in place on v.
    EXPECT_NE(v[0], 0x01234567u);
    tea_decipher(v, key);
    EXPECT_EQ(v[0], 0x01234567u);
    EXPECT_EQ(v[1], 0x89ABCDEFu);
    // Reference value of the algorithm: key and text all zero.
    const uint32_t zero_key[4] = {0, 0, 0, 0};
    uint32_t z[2] = {0, 0};
    tea_encipher(z, zero_key);
    EXPECT_EQ(z[0], 0x41EA3A0Au);
    EXPECT_EQ(z[1], 0x94BAA940u);

    char hex[33];
    EXPECT_STREQ(vsp_md5_hex("abc", 3, hex, sizeof hex), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_STREQ(vsp_md5_hex("", 0, hex, sizeof hex), "d41d8cd98f00b204e9800998ecf8427e");
    // 32 digits and the terminator need 33 bytes, so a room of 32 is one short.
    EXPECT_EQ(vsp_md5_hex("abc", 3, hex, 32), nullptr);
}

}  // namespace
