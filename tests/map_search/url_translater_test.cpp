// Golden URLs of every query builder, the client parameters and the client
// identity they come from.

#include "map/engine/search/url_translater.h"

#include <memory>
#include <string>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/md5_base64.h"
#include "map/engine/runtime/vfile.h"
#include "map/engine/search/route_records.h"
#include "map/engine/search/sys_info.h"
#include "platform/foundation/device.h"
#include "tests/map_runtime/engine_fixture.h"
#include "tests/support/temp_home.h"

namespace mapengine::testing {
namespace {

// Keeps the low byte of each unit, which is exact for ASCII alone: unit 0x5317 would become 0x17.
// That suits finished URLs, where other text is already percent-encoded.
std::string Ascii(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i]));
    return out;
}

// The buffer has one unit per input byte plus a zero that ends the text. This is enough because
// UTF-8 takes at least one byte for each UTF-16 unit.
CVString Utf8(const std::string& text) {
    std::vector<unsigned short> units(text.size() + 1, 0);
    MultiByteToWide(kCodePageUtf8, text.c_str(), static_cast<int>(text.size()), units.data());
    return CVString(units.data());
}

// Builds a route end point. The tests below use kinds 0, 1 and 2 as valid and 3 as one the
// builders refuse. Names are GBK bytes; snprintf cuts a text that is too long for its field and
// still terminates it.
tag_RPNode Node(int kind, double x, double y, const char* gbkName, const char* uid = "") {
    tag_RPNode n;
    n.kind = kind;
    n.x = x;
    n.y = y;
    std::snprintf(n.name, sizeof n.name, "%s", gbkName);
    std::snprintf(n.uid, sizeof n.uid, "%s", uid);
    return n;
}

const char* const kBeijing = "\xB1\xB1\xBE\xA9";  // GBK
// The same name as kBeijing in UTF-8 and percent-encoded, six bytes instead of four. Finding it in
// a URL shows that the builder converted the GBK argument and did not just escape its bytes.
const std::string kBeijingEnc = "%E5%8C%97%E4%BA%AC";
// The client parameters that follow from SetUp: the screen and dpi pairs from the metrics and the
// device id "dev-1", whose hyphen is escaped as %2D. Changing those values there means changing
// this text too.
const std::string kSuffix = "&mb=&os=iphone&sv=&im=dev%2D1&resid=01&ver=1&screen=(640,960)&dpi=(326,326)";

// Gives each test a translater with fixed addresses and a fixed client identity, so that whole
// URLs can be compared as text. The fixture owns the identity object; the global object merely
// points to it.
class UrlTranslaterTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The metrics must be set before InitDeviceInfo, which takes the screen size and dpi from
        // them.
        SetScreenMetrics(640, 960, 326, 326);
        info = new CSysInfo();
        info->InitDeviceInfo();
        // InitDeviceInfo fills in the identifier of this installation, which is random. Replacing
        // it afterwards keeps the expected URLs constant.
        info->deviceId = "dev-1";
        GetMainGlobalMan()->m_pSysInfo = info;
        // Engine texts need the global object: made after it.
        urls = std::make_unique<CUrlTranslater>();
        urls->SetBaseAddress(CVString("http://map.test/"));
        urls->SetSuggestionAddress(CVString("http://su.test/"));
        urls->SetReverseGeocodeAddress(CVString("http://rgc.test/"));
        urls->SetOfflineTaskAddress(CVString("http://off.test/"));
        urls->SetUpdateAddress(CVString("http://up.test/"));
        urls->SetLocationAddress(CVString("http://loc.test/loc"));
    }
    void TearDown() override {
        // Taken down in reverse: the translater goes first, then the global pointer is cleared
        // before its object is deleted, so it is not left dangling when the base class cleans up.
        urls.reset();
        GetMainGlobalMan()->m_pSysInfo = nullptr;
        delete info;
        EngineTest::TearDown();
    }

    // As a member it is constructed before SetUp and outlives TearDown, so it is in place whenever
    // the device information is read.
    testsupport::TempHome home;
    CSysInfo* info = nullptr;
    std::unique_ptr<CUrlTranslater> urls;
};

TEST_F(UrlTranslaterTest, SearchQueriesHaveTheirGoldenForm) {
    CVString out;
    // The text is encoded as UTF-8, three escapes for each Chinese character and %20 for the
    // blank. With a null city name the code 131 goes into c, and the 2 and 10 come out as pn and
    // rn.
    ASSERT_TRUE(urls->GetPoiInCityUrl(out, Utf8("咖啡 店"), 131, 2, 10, nullptr));
    EXPECT_EQ(Ascii(out),
              "http://map.test/?qt=con&c=131&l=0&b=(0,0;0,0)&ie=utf-8&pn=2&rn=10&lc=0&oue=0&wd="
              "%E5%92%96%E5%95%A1%20%E5%BA%97" +
                  kSuffix);
    // With a city code of -1, c carries the encoded city name instead of a number.
    ASSERT_TRUE(urls->GetPoiInCityUrl(out, Utf8("a"), -1, 0, 10, kBeijing));
    EXPECT_EQ(Ascii(out), "http://map.test/?qt=con&c=" + kBeijingEnc +
                              "&l=0&b=(0,0;0,0)&ie=utf-8&pn=0&rn=10&lc=0&oue=0&wd=a" + kSuffix);
    EXPECT_FALSE(urls->GetPoiInCityUrl(out, Utf8("a"), 131, 0, -1, nullptr));

    // Fractions are cut off, not rounded: 12958000.9 becomes 12958000 and 4826000.7 becomes
    // 4826000. The rectangle appears twice, as ar and as b, and the city code 131 does not appear
    // at all.
    ASSERT_TRUE(urls->GetPoiInBoundsUrl(out, Utf8("bank"), 12958000.9, 4825000.2, 12959000.5, 4826000.7, 131, 1, 10));
    EXPECT_EQ(Ascii(out),
              "http://map.test/?qt=bd2&ie=utf-8&pn=1&rn=10&oue=0&ar=(12958000,4825000;12959000,4826000)"
              "&b=(12958000,4825000;12959000,4826000)&l=12&wd=bank" +
                  kSuffix);
    EXPECT_FALSE(urls->GetPoiInBoundsUrl(out, Utf8("bank"), 0, 0, 1, 1, 131, 1, -1));

    // The 2 after the text comes out as wdn, and the $ inside the text is escaped as %24.
    ASSERT_TRUE(urls->GetPoiMultiInBoundsUrl(out, Utf8("a$b"), 2, 1, 2, 3, 4, 131, 0, 10));
    EXPECT_EQ(Ascii(out),
              "http://map.test/?qt=bda&ie=utf-8&pn=0&rn=10&oue=0&ar=(1,2;3,4)&b=(1,2;3,4)&l=12&wdn=2"
              "&wd=a%24b" +
                  kSuffix);

    ASSERT_TRUE(urls->GetCityAtViewUrl(out, 100.5, 200.5, 1100.5, 1200.5, 12));
    EXPECT_EQ(Ascii(out), "http://map.test/?qt=cen&b=100,200;1100,1200&l=12&ie=utf-8&tn=wl01&oue=0" + kSuffix);

    // The line uid comes from a reply and is encoded like any other value.
    ASSERT_TRUE(urls->GetBusLineUrl(out, 131, Utf8("ab&c=1"), nullptr));
    // Unescaped, the text after the & would read as a second c parameter and clash with the real
    // city code.
    EXPECT_EQ(Ascii(out), "http://map.test/?qt=bsl&ie=utf-8&oue=0&c=131&uid=ab%26c%3D1" + kSuffix);

    CVArray<CVString> blocks;
    // An empty block list is refused; the same kind of query succeeds once two blocks have been
    // added.
    EXPECT_FALSE(urls->GetPoiBkgDataUrl(out, 131, Utf8("k"), 15, blocks, 20, 0, 0, 0, 0));
    blocks.Add(CVString("3_4"));
    blocks.Add(CVString("5_6"));
    // These bounds are in hundredths, unlike the ones above: 1295800012 becomes 12958000.
    // 482500099 becomes 4825000, which shows that the division truncates, since rounding would
    // give 4825001.
    ASSERT_TRUE(
        urls->GetPoiBkgDataUrl(out, 131, Utf8("bank"), 15, blocks, 20, 1295800012, 482500099, 1295900000, 482600000));
    EXPECT_EQ(Ascii(out),
              "http://map.test/?qt=bkg_data_ex&wd=bank&c=131&rn=20&l=15&xy=3_4,5_6"
              "&b=(12958000,4825000;12959000,4826000)" +
                  kSuffix);

    ASSERT_TRUE(urls->GetSuggestionUrl(out, Utf8("ka"), 0, 131));
    EXPECT_EQ(Ascii(out), "http://su.test/su?wd=ka&cid=131&type=0" + kSuffix);
    EXPECT_FALSE(urls->GetSuggestionUrl(out, CVString(), 0, 131));

    ASSERT_TRUE(urls->GetReverseGeocodeUrl(out, 12958162, 4825907));
    EXPECT_EQ(Ascii(out), "http://rgc.test/api?x=12958162&y=4825907&qt=rgc" + kSuffix);

    CVArray<int> ids;
    // Without city ids there is nothing to ask for and the builder returns false. Two ids are
    // joined by a comma, 131,289.
    EXPECT_FALSE(urls->GetOfflineTaskCityUrl(out, 0, ids));
    ids.Add(131);
    ids.Add(289);
    ASSERT_TRUE(urls->GetOfflineTaskCityUrl(out, 0, ids));
    // The offline task and update addresses end without kSuffix: these two builders do not add the
    // client parameters.
    EXPECT_EQ(Ascii(out), "http://off.test/offlinemap/?qt=taskcity&c=131,289&dpi=hdpi");
    ASSERT_TRUE(urls->GetUpdateUrl(out, CVString("cities.dat")));
    EXPECT_EQ(Ascii(out), "http://up.test/update/cities.dat");
}

void CurrentCity(char* gbk, int capacity) { std::snprintf(gbk, static_cast<std::size_t>(capacity), "%s", kBeijing); }

TEST_F(UrlTranslaterTest, GeocodeTakesTheCurrentCityForAnEmptyName) {
    CVString out;
    // A null name and an empty one mean different things: null selects the code as c=131, while an
    // empty string selects the name parameter cn.
    ASSERT_TRUE(urls->GetGeocodeUrl(out, Utf8("x road 1"), 131, nullptr));
    EXPECT_EQ(Ascii(out), "http://map.test/?qt=gc&c=131&ie=utf-8&oue=0&wd=x%20road%201" + kSuffix);
    // No city source is set yet, so cn stays empty and the query is still built. Once CurrentCity
    // is set, the same call fills it in.
    ASSERT_TRUE(urls->GetGeocodeUrl(out, Utf8("x"), 131, ""));
    EXPECT_EQ(Ascii(out), "http://map.test/?qt=gc&cn=&ie=utf-8&oue=0&wd=x" + kSuffix);
    urls->SetCityNameSource(&CurrentCity);
    ASSERT_TRUE(urls->GetGeocodeUrl(out, Utf8("x"), 131, ""));
    EXPECT_EQ(Ascii(out), "http://map.test/?qt=gc&cn=" + kBeijingEnc + "&ie=utf-8&oue=0&wd=x" + kSuffix);
}

TEST_F(UrlTranslaterTest, RouteQueriesFollowTheEndPointKinds) {
    const tag_RPNode a = Node(1, 12958000.7, 4825000.2, "A", "u1");
    const tag_RPNode b = Node(0, 12959000, 4826000, "B");
    // Kind 2 has a name but no usable point. In the queries below it turns a route request into a
    // search for that name.
    const tag_RPNode byName = Node(2, 0, 0, kBeijing);
    // With x at 0.5 this point counts as having no position: the walking query below writes its
    // coordinates as an empty field, even though y is 30000.
    const tag_RPNode nowhere = Node(0, 0.5, 30000, "C");
    // Fields are separated by $$ in the order kind, uid, point, name, followed by empty ones.
    // Coordinates are truncated, 12958000.7 to 12958000. The end point has no uid, hence the four
    // $ signs after its 0.
    const std::string sn = "1$$u1$$12958000,4825000$$A$$$$$$";
    const std::string en = "0$$$$12959000,4826000$$B$$$$$$";
    CVString out;

    // The policy argument is translated, not copied: here 6 becomes sy=4, and in the next two
    // calls 3 becomes sy=0 and 4 becomes sy=2.
    ASSERT_TRUE(urls->GetTransitUrl(out, a, b, 6, 131, nullptr));
    EXPECT_EQ(Ascii(out), "http://map.test/?qt=bt&sy=4&ie=utf-8&ex=1&oue=0&lrn=20&c=131&sn=" + sn + "&en=" + en +
                              "&f=[0,2,4,7,5,8,9,10,11]" + kSuffix);
    // The start is known by name alone, so qt changes from bt to bse and wd takes the place of sn,
    // while en stays. The next call is the mirror case: the end is searched for and sn stays.
    ASSERT_TRUE(urls->GetTransitUrl(out, byName, b, 3, -1, kBeijing));
    EXPECT_EQ(Ascii(out), "http://map.test/?qt=bse&sy=0&ie=utf-8&oue=0&lrn=20&c=" + kBeijingEnc + "&wd=" + kBeijingEnc +
                              "&en=" + en + kSuffix);
    ASSERT_TRUE(urls->GetTransitUrl(out, a, byName, 4, 131, nullptr));
    EXPECT_EQ(Ascii(out),
              "http://map.test/?qt=bse&sy=2&ie=utf-8&oue=0&lrn=20&c=131&wd=" + kBeijingEnc + "&sn=" + sn + kSuffix);
    // A copy that differs from b in its kind alone, so a refusal can come from nothing else. It is
    // tried as the end here and as the start of a driving route below.
    tag_RPNode bad = b;
    bad.kind = 3;
    EXPECT_FALSE(urls->GetTransitUrl(out, a, bad, 0, 131, nullptr));

    ASSERT_TRUE(urls->GetDrivingUrl(out, 131, 132, 133, a, b, 2, nullptr, nullptr, nullptr));
    EXPECT_EQ(Ascii(out), "http://map.test/?qt=nav&sy=2&ie=utf-8&oue=0&lrn=20&c=131&sc=132&ec=133&sn=" + sn +
                              "&en=" + en + kSuffix);
    // The searched place decides the city: the end is the named one, so c takes the last city name
    // argument. In the last walking query the named start makes c=132, the start's city code.
    // Policy 3 becomes sy=0, while 2 above passes through.
    ASSERT_TRUE(urls->GetDrivingUrl(out, 131, 132, 133, a, byName, 3, nullptr, nullptr, kBeijing));
    EXPECT_EQ(Ascii(out), "http://map.test/?qt=nse&sy=0&ie=utf-8&oue=0&lrn=20&c=" + kBeijingEnc + "&wd=" + kBeijingEnc +
                              "&sn=" + sn + kSuffix);
    EXPECT_FALSE(urls->GetDrivingUrl(out, 131, 132, 133, bad, b, 0, nullptr, nullptr, nullptr));

    ASSERT_TRUE(urls->GetWalkingUrl(out, 131, 132, 133, a, nowhere, nullptr, nullptr, nullptr));
    EXPECT_EQ(Ascii(out), "http://map.test/?qt=walk&ie=utf-8&oue=0&lrn=20&c=131&sc=132&ec=133&sn=" + sn +
                              "&en=0$$$$$$C$$$$$$" + kSuffix);
    ASSERT_TRUE(urls->GetWalkingUrl(out, 131, 132, 133, byName, b, nullptr, nullptr, nullptr));
    EXPECT_EQ(Ascii(out),
              "http://map.test/?qt=wse&ie=utf-8&oue=0&lrn=20&c=132&wd=" + kBeijingEnc + "&en=" + en + kSuffix);
}

TEST_F(UrlTranslaterTest, LocationPayloadIsBase64AndTenDigestCharacters) {
    CVString out;
    ASSERT_TRUE(urls->EncodeLocParam(0, CVString("&cl=1&wf=2"), out));
    // base64 of "&cl=1&wf=2" and characters 5 to 14 of its MD5 digest.
    char digest[33];
    // The 10 is the length of the text in bytes; the buffer holds 32 hex digits and the
    // terminator. The ten bytes make 16 base64 characters, so the whole payload is 26 characters
    // long.
    MD5::HexDigest(digest, reinterpret_cast<const unsigned char*>("&cl=1&wf=2"), 10);
    EXPECT_EQ(Ascii(out), "JmNsPTEmd2Y9Mg==" + std::string(digest + 5, 10));
    // An empty parameter text is refused.
    EXPECT_FALSE(urls->EncodeLocParam(0, CVString(), out));

    CVArray<CVString> names;
    CVArray<CVString> values;
    // The address stays bare: the data is returned as a name and a value in the two arrays.
    ASSERT_TRUE(urls->GetLocationUrl(out, names, values, CVString("c"), CVString("w"), 1));
    EXPECT_EQ(Ascii(out), "http://loc.test/loc");
    ASSERT_EQ(names.GetSize(), 1);
    EXPECT_EQ(Ascii(names[0]), "bloc");
    CVString expected;
    // Uses the encoder tested above, so this part checks the plain text that GetLocationUrl puts
    // together. The client parameters are in their raw form here, with "dev-1" unescaped.
    urls->EncodeLocParam(0,
                         CVString("&cl=c&wf=w&mb=&os=iphone&sv=&im=dev-1&resid=01&ver=1&screen=(640,960)&dpi=(326,326)"
                                  "&prod=riduzuruRUZ&coor=gcj02"),
                         expected);
    EXPECT_EQ(Ascii(values[0]), Ascii(expected));

    CVArray<CVString> records;
    // 22 records are more than one upload takes: 20 are used, numbered from 0, so the last name is
    // cldc[19].
    for (int i = 0; i < 22; ++i) records.Add(CVString("r"));
    // Emptied so that the entry from the location request cannot add to the count checked below.
    names.RemoveAll();
    values.RemoveAll();
    ASSERT_TRUE(urls->GetLocUploadUrl(out, names, values, records));
    ASSERT_EQ(names.GetSize(), 20);
    EXPECT_EQ(Ascii(names[19]), "cldc[19]");
}

TEST_F(UrlTranslaterTest, ClientParametersAreBuiltOnceAndNeedAnIdentity) {
    CVString first;
    EXPECT_EQ(urls->AppendCommonParams(first, 1), 1);
    // Changed after the first call has built the parameters; the second call must still return the
    // earlier text with its width of 640.
    info->screenWidth = 1;
    CVString again;
    urls->AppendCommonParams(again, 1);
    EXPECT_EQ(Ascii(again), Ascii(first)) << "later changes do not reach the service";
    CVString raw;
    // A second argument of 0 gives the raw form, 1 the escaped one. With this identity the two
    // differ in the hyphen of the device id.
    urls->AppendCommonParams(raw, 0);
    EXPECT_EQ(Ascii(raw), "&mb=&os=iphone&sv=&im=dev-1&resid=01&ver=1&screen=(640,960)&dpi=(326,326)");

    // A new translater is needed because urls has already built its parameters. Without an
    // identity the call returns 0 and leaves the output empty.
    CUrlTranslater fresh;
    GetMainGlobalMan()->m_pSysInfo = nullptr;
    CVString none;
    EXPECT_EQ(fresh.AppendCommonParams(none, 1), 0);
    EXPECT_TRUE(none.IsEmpty());
    GetMainGlobalMan()->m_pSysInfo = info;
}

TEST_F(UrlTranslaterTest, TileUrlsByKind) {
    CVArray<CVString> keys;
    keys.Add(CVString("10_20"));
    keys.Add(CVString("11_20"));
    CVString out;
    EXPECT_FALSE(urls->GetTrafficUrl(out, 0, 12, 0, 0, keys, 1)) << "no tile domain yet";
    CVArray<CVString> domains;
    domains.Add(CVString("http://tile.test/"));
    // The two image types set here come back as type=m256 for kinds 0 and 3 and as type=sate for
    // kind 4.
    urls->SetMapDomain(domains, MAP_IMAGE_M256, SATE_IMAGE_SATE);
    const struct {
        int kind;
        const char* url;
    } cases[] = {
        {0, "http://tile.test/?type=m256&l=12&c=10_20,11_20&os=iphone"},
        {3, "http://tile.test/?type=m256&l=12&c=10_20,11_20&os=iphone"},
        {1, "http://tile.test/?type=tra&l=12&c=10_20,11_20&os=iphone"},
        {2, "http://tile.test/?type=trahis&day=3&time=17&l=12&c=10_20,11_20&os=iphone"},
        {4, "http://tile.test/?type=sate&l=12&c=10_20,11_20&os=iphone"},
    };
    // Day 3 and time 17 are passed for each kind but show up in the URL of kind 2 alone. The final
    // 1 leaves out the tick parameter.
    for (const auto& c : cases) {
        ASSERT_TRUE(urls->GetTrafficUrl(out, c.kind, 12, 3, 17, keys, 1)) << c.kind;
        EXPECT_EQ(Ascii(out), c.url);
    }
    // Kind 5 lies beyond the kinds listed above, and the next call has no tile keys; both are
    // refused.
    EXPECT_FALSE(urls->GetTrafficUrl(out, 5, 12, 0, 0, keys, 1));
    EXPECT_FALSE(urls->GetTrafficUrl(out, 0, 12, 0, 0, CVArray<CVString>(), 1));
    ASSERT_TRUE(urls->GetTrafficUrl(out, 0, 12, 0, 0, keys, 0));
    // The tick value is not predictable here, so the test looks for the parameter and does not
    // compare the whole URL.
    EXPECT_NE(Ascii(out).find("&os=iphone&tick="), std::string::npos);
}

TEST_F(UrlTranslaterTest, MapDomainSetsImageTypesInRange) {
    CVArray<CVString> domains;
    domains.Add(CVString("http://tile.test/"));
    // The value before any SetMapDomain call.
    EXPECT_EQ(Ascii(urls->GetMapImageType()), "m256");
    urls->SetMapDomain(domains, MAP_IMAGE_M256H, SATE_IMAGE_SATEH);
    EXPECT_EQ(Ascii(urls->GetMapImageType()), "m256H");
    EXPECT_EQ(Ascii(urls->GetSateImageType()), "sateH");
    // The map type is m256H at this point, not the initial m256, so a value that was kept can be
    // told from one that was reset.
    urls->SetMapDomain(domains, 9, 1);
    EXPECT_EQ(Ascii(urls->GetMapImageType()), "m256H") << "a type outside its range leaves the field";
    EXPECT_EQ(Ascii(urls->GetSateImageType()), "sateH");
}

// Needs no translater or global identity: the test creates its own CSysInfo objects after setting
// the platform values they read.
class SysInfoTest : public EngineTest {
protected:
    testsupport::TempHome home;
};

TEST_F(SysInfoTest, PathsUseSlashesAndEndWithOne) {
    // The file name is cut off after the last separator and backslashes become slashes. A path
    // without any folder gives an empty text, not a lone slash.
    const struct {
        std::u16string module;
        std::u16string expected;
    } cases[] = {
        {u"C:\\data\\app\\file", u"C:/data/app/"},
        {u"nofolder", u""},
    };
    // The module path is shared by the whole process, so it is saved here and put back after the
    // loop. The checks inside are EXPECT, which do not leave the function on failure, so the
    // restoring call is still reached.
    unsigned short saved[512];
    GetModulePath(saved, 512);
    for (const auto& c : cases) {
        std::vector<unsigned short> units = U(c.module);
        SetModulePath(units.data());
        // The constructor reads the module path, so SetModulePath has to come first and the object
        // has to be new for each case.
        CSysInfo sys;
        EXPECT_EQ(S(sys.modulePath), c.expected);
        EXPECT_EQ(S(sys.dataPath), c.expected);
        EXPECT_TRUE(sys.sdkFolder.IsEmpty());
        EXPECT_EQ(sys.offlineEnabled, -1);
    }
    SetModulePath(saved);
    SetScreenMetrics(320, 480, 163, 163);
    CSysInfo sys;
    sys.InitDeviceInfo();
    EXPECT_EQ(sys.dpiX, 163);
    EXPECT_EQ(sys.screenHeight, 480);
    EXPECT_EQ(S(sys.channel), u"01");
    EXPECT_EQ(sys.deviceNumber.GetLength(), 15);
    // The random identifier of this installation, kept in the home.
    const std::string id = platform::Device::identifier();
    // Asking the device again must give the identifier that InitDeviceInfo stored, which shows
    // that it is kept and not drawn anew. Widening it char by char is right for ASCII text.
    EXPECT_EQ(S(sys.deviceId), std::u16string(id.begin(), id.end()));
    EXPECT_EQ(sys.deviceId.GetLength(), 36);
}

}  // namespace
}  // namespace mapengine::testing
