// Session information records: layout, the first failure, descriptions,
// queues and their files, packing into a session-begin request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "speech/vsc/sessions/com_inst.h"
#include "speech/vsc/sessions/conf.h"
#include "speech/vsc/sessions/sess_info.h"
#include "speech/vsc/protocol/vssp.h"
#include "tests/speech_vsc/test_support.h"

namespace {

using vsc_test::TempDataDir;

// The folder of appid "app": the MD5 hex of it inside the data folder.
std::string info_dir(const TempDataDir& tmp) {
    // An MD5 in hex is 32 digits, so 33 bytes leave room for the ending null; the 3 is the length
    // of "app" without its own null.
    char hash[33];
    vsp_md5_hex("app", 3, hash, sizeof hash);
    return tmp.data(hash);
}

// Holds the records of appid "app" open for the length of a scope. The tests end the scope and
// make a second Manager in the same data folder to act out a restart. Declare it after the
// TempDataDir, so that it is destroyed first, while the folder is still there.
struct Manager {
    sess_info* info = nullptr;
    // A constructor cannot use ASSERT, which returns from the function it stands in. A failed init
    // is therefore only recorded, and the destructor has to check info for null.
    Manager() { EXPECT_EQ(init_sess_info(&info, "app"), 0); }
    ~Manager() {
        if (info) fini_sess_info(info, "app");
    }
    // One finished recognition session that failed in `where`.
    void failed_session(const char* where, int code) {
        // ASSERT leaves this helper and not the test that called it, so a failure here is reported
        // while the test goes on.
        ASSERT_EQ(prepare_info_inst(info, SESS_INFO_RECOG), 0);
        add_info_item_str(info, SESS_INFO_RECOG, SESS_INFO_ERROR, SESS_ITEM_SID, "asr-sid-1");
        add_err_info(info, SESS_INFO_RECOG, where, code);
        // Neither keep item is set here, so each push goes by what prepare_info_inst left: the
        // error record is queued and the perf record is dropped. The queue test relies on this
        // when it counts 64 errors and 0 perf records.
        ASSERT_EQ(pushback_current_info_inst(info, SESS_INFO_RECOG, SESS_INFO_ERROR, "WIFI"), 0);
        ASSERT_EQ(pushback_current_info_inst(info, SESS_INFO_RECOG, SESS_INFO_PERF, "WIFI"), 0);
    }
};

// The offsets are written out as numbers because stored records are read back by later runs: a
// field that moved would make the files already on disk unreadable.
TEST(SessInfoLayout, FieldsSitAtTheirOffsetsAndLoadedTextsEnd) {
    sess_err_info err{};
    err.type = 1;
    std::strcpy(err.sid, "sid-7");
    std::strcpy(err.efun, "VSRAudioWrite");
    err.ecode = 10114;
    std::strcpy(err.edes, "line\n");
    err.keep = 1;
    unsigned char bytes[SESS_ERR_INFO_SIZE];
    sess_err_info_store(&err, bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes + 4), "sid-7");
    EXPECT_STREQ(reinterpret_cast<char*>(bytes + 212), "VSRAudioWrite");
    // The code is stored low byte first: 10114 is 0x2782, so byte 244 holds 0x82 and byte 245
    // holds 0x27. The shift binds tighter than the or.
    EXPECT_EQ(bytes[244] | bytes[245] << 8, 10114);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes + 248), "line\n");
    EXPECT_EQ(bytes[792], 1);

    // A stored record whose texts fill their fields: each still ends.
    std::memset(bytes, 'x', sizeof bytes);
    sess_err_info back{};
    sess_err_info_load(&back, bytes);
    // No byte of the record is null, so the load itself has to end each text: a sid of 64 bytes
    // comes back as 63 characters and a null. Without that, strlen would run on into the next
    // field.
    EXPECT_EQ(std::strlen(back.sid), 63u);
    EXPECT_EQ(std::strlen(back.edes), 511u);
    EXPECT_EQ(std::strlen(back.etime), 31u);

    sess_perf_info perf{};
    perf.times[2] = 1234;
    perf.keep = 1;
    unsigned char pbytes[SESS_PERF_INFO_SIZE];
    sess_perf_info_store(&perf, pbytes);
    // 1234 is 0x04D2, so 0xD2 comes first and 0x04 second.
    EXPECT_EQ(pbytes[220] | pbytes[221] << 8, 1234);
    EXPECT_EQ(pbytes[236], 1);
}

TEST(SessInfo, OnlyTheFirstFailureAndDescriptionsThatFit) {
    TempDataDir tmp;
    Manager m;
    EXPECT_EQ(add_err_info(m.info, SESS_INFO_RECOG, "x", 1), VSP_ERR_NULL_HANDLE);  // no current record
    EXPECT_EQ(append_info_descr(m.info, SESS_INFO_RECOG, "x"), VSP_ERR_NULL_HANDLE);
    ASSERT_EQ(prepare_info_inst(m.info, SESS_INFO_RECOG), 0);
    EXPECT_EQ(add_err_info(m.info, SESS_INFO_RECOG, "VSRAudioWrite", 10114), 0);
    EXPECT_EQ(add_err_info(m.info, SESS_INFO_RECOG, "recog_get_result", 10120), 0);
    // This points at the live current record, not at a copy, so the loop below sees every change
    // to edes through it. It holds as long as the record is not pushed to the queue.
    const sess_err_info* r = m.info->err_current[SESS_INFO_RECOG];
    EXPECT_STREQ(r->efun, "VSRAudioWrite");
    EXPECT_EQ(r->ecode, 10114);
    EXPECT_STRNE(r->etime, "");

    // The cases mark the limit of 254 characters. 250 + 4 fits exactly but leaves no place for the
    // newline, 250 + 5 is one too many and nothing of the line is added, and 10 + 5 + 1 has room
    // to spare.
    struct Case {
        size_t before;
        const char* line;
        std::string after;
    } cases[] = {
        {250, "abcd", std::string(250, 'd') + "abcd"},     // fits, no room for the newline
        {250, "abcde", std::string(250, 'd')},             // dropped whole
        {10, "ssb=%d", std::string(10, 'd') + "ssb=7\n"},  // fits with its newline
    };
    for (const auto& c : cases) {
        // Setting the item replaces the description, so each case starts from its own length
        // although all share one record.
        add_info_item_str(m.info, SESS_INFO_RECOG, SESS_INFO_ERROR, SESS_ITEM_DESCR,
                          std::string(c.before, 'd').c_str());
        // The line is a printf format. The 7 goes to every case, and a line without a conversion
        // ignores it. A dropped line still returns 0, so only the text shows what happened.
        EXPECT_EQ(append_info_descr(m.info, SESS_INFO_RECOG, c.line, 7), 0);
        EXPECT_EQ(std::string(r->edes), c.after) << c.line;
    }
}

TEST(SessInfo, QueuesHoldSixtyFourAndSurviveARestart) {
    TempDataDir tmp;
    {
        Manager m;
        // One session more than the queue holds: the count stays at 64. The records are alike, so
        // this does not show which one gave way.
        for (int i = 0; i < 65; ++i) m.failed_session("VSRSessionBegin", 10202);
        EXPECT_EQ(m.info->err_count, 64);
        EXPECT_EQ(m.info->perf_count, 0);  // unfinished sessions keep no times
        // The network type was pushed as "WIFI" and is kept in lower case.
        EXPECT_STREQ(m.info->err_queue[0]->ntt, "wifi");
        EXPECT_STREQ(m.info->err_queue[0]->cver, VSC_CLIENT_VERSION);
        // A finished session keeps its times and no error record.
        ASSERT_EQ(prepare_info_inst(m.info, SESS_INFO_RECOG), 0);
        add_info_item_int(m.info, SESS_INFO_RECOG, SESS_INFO_ERROR, SESS_ITEM_KEEP, 0);
        // This item lands in times[2], which is where the reloaded record is checked for 321
        // below.
        add_info_item_int(m.info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_PFAFR, 321);
        add_info_item_int(m.info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_KEEP, 1);
        pushback_current_info_inst(m.info, SESS_INFO_RECOG, SESS_INFO_ERROR, "none");
        pushback_current_info_inst(m.info, SESS_INFO_RECOG, SESS_INFO_PERF, "none");
        EXPECT_EQ(m.info->err_count, 64);
        EXPECT_EQ(m.info->perf_count, 1);
    }
    std::string dir = info_dir(tmp);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir + "/" SESS_ERR_FILE).c_str(), &st), 0);
    // The file is records back to back with no header: 64 of 796 bytes each make 50944. The mask
    // on st_mode takes off the file type bits, which would spoil the comparison.
    EXPECT_EQ(st.st_size, 64 * SESS_ERR_INFO_SIZE);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Manager again;
    EXPECT_EQ(again.info->err_count, 64);
    ASSERT_EQ(again.info->perf_count, 1);
    EXPECT_EQ(again.info->perf_queue[0]->times[2], 321);
    EXPECT_STREQ(again.info->err_queue[63]->efun, "VSRSessionBegin");
    // One call for the type empties both its queues, errors and times.
    clear_sess_info(again.info, SESS_INFO_RECOG);
    EXPECT_EQ(again.info->err_count, 0);
    EXPECT_EQ(again.info->perf_count, 0);
}

TEST(SessInfo, AShortStoredRecordIsIgnored) {
    TempDataDir tmp;
    {
        Manager m;
        m.failed_session("VSRInit", 11001);
    }
    std::string path = info_dir(tmp) + "/" SESS_ERR_FILE;
    std::string bytes = vsc_test::read_file(path);
    ASSERT_EQ(bytes.size(), (size_t)SESS_ERR_INFO_SIZE);
    // One whole record of 796 bytes and 4 more that cannot make a second. The load must keep the
    // first and count nothing for the rest.
    vsc_test::write_file(path, bytes + "abcd");  // 800 bytes
    Manager m;
    EXPECT_EQ(m.info->err_count, 1);
    EXPECT_EQ(m.info->err_queue[0]->ecode, 11001);
}

TEST(SessInfo, PackingAddsOnePartPerRecordOfTheType) {
    TempDataDir tmp;
    Manager m;
    m.failed_session("VSRAudioWrite", 10205);
    ASSERT_EQ(prepare_info_inst(m.info, SESS_INFO_RECOG), 0);
    add_info_item_int(m.info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_PSSB, 88);
    add_info_item_int(m.info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_PLALR, 45);
    add_info_item_int(m.info, SESS_INFO_RECOG, SESS_INFO_PERF, SESS_ITEM_KEEP, 1);
    pushback_current_info_inst(m.info, SESS_INFO_RECOG, SESS_INFO_PERF, "none");
    vssp_packet* packet = vssp_new_packet("asr", nullptr, 0);
    // Starts at -1, so a call that left it unwritten could not pass for an empty result.
    int size = -1;
    ASSERT_EQ(package_sess_info(m.info, SESS_INFO_RECOG, packet, &size), 0);
    // The size adds up the fixed record sizes, not the length of the text that is sent.
    EXPECT_EQ(size, SESS_ERR_INFO_SIZE + SESS_PERF_INFO_SIZE);
    std::string text(16384, '\0');
    // Goes in as the capacity of the buffer and comes back as the length of the message, to which
    // the text is then cut.
    int room = (int)text.size();
    ASSERT_EQ(vssp_packet_build(packet, text.data(), &room), 0);
    text.resize((size_t)room);
    EXPECT_NE(text.find("text/log+err"), std::string::npos);
    EXPECT_NE(text.find("text/log+perf"), std::string::npos);
    EXPECT_NE(text.find("efun=VSRAudioWrite"), std::string::npos);
    EXPECT_NE(text.find("ecode=10205"), std::string::npos);
    EXPECT_NE(text.find("pssb=88"), std::string::npos);
    EXPECT_NE(text.find("plalr=45"), std::string::npos);
    // Neither name was set on this record, so the perf part must leave them out.
    EXPECT_EQ(text.find("ptfa"), std::string::npos);
    EXPECT_EQ(text.find("ptla"), std::string::npos);
    vssp_release_packet(packet);
    // Synthesis has nothing queued.
    packet = vssp_new_packet("tts", nullptr, 0);
    // size still holds the total of the first packet, so the 0 must come from this call. Nothing
    // queued counts as success, not as an error.
    ASSERT_EQ(package_sess_info(m.info, SESS_INFO_SYNTH, packet, &size), 0);
    EXPECT_EQ(size, 0);
    vssp_release_packet(packet);
}

// The files as a user who is not root keeps them: the folder must let its
// owner in and the files must be the owner's to read back, which root's
// rights would hide. Run as root, the next test runs this one again as
// "nobody".
TEST(SessInfoFiles, KeptAndReadBackByTheirOwnerWhenNotRoot) {
    if (geteuid() == 0) GTEST_SKIP() << "runs as a user who is not root";
    TempDataDir tmp;
    {
        Manager m;
        m.failed_session("VSRInit", 11001);
    }
    conf_inst conf{};
    init_common_conf(&conf);
    // The appid picks the folder, so it has to be set before write_uid; usr.dat then lies beside
    // the record files.
    vsp_strlcpy(conf.appid, "app", sizeof conf.appid);
    ASSERT_EQ(write_uid(&conf, "u-9"), 0);
    std::string dir = info_dir(tmp);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    // The perf file is expected too, although the failed session queued no times.
    for (const char* name : {SESS_ERR_FILE, SESS_PERF_FILE, "usr.dat"}) {
        ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    Manager again;
    ASSERT_EQ(again.info->err_count, 1);
    EXPECT_EQ(again.info->err_queue[0]->ecode, 11001);
    // Emptied first, so the value compared below can only come from the file.
    conf.uid[0] = '\0';
    read_uid(&conf);
    EXPECT_STREQ(conf.uid, "u-9");
    fini_common_conf(&conf);
}

TEST(SessInfoFiles, RunAsANonRootUser) {
    if (geteuid() != 0) GTEST_SKIP() << "already not root: the test above ran as this user";
    const uid_t nobody = 65534;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The order matters: once setuid has given up root, the groups could no longer be changed.
        // _exit ends the child without running the exit handlers or flushing the output buffers it
        // shares with the parent by the fork.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(77);
        // /proc/self/exe is this same test program. The filter names the one test, so the new run
        // does not fork again. execl returns only when it fails, which leads to the 78.
        execl("/proc/self/exe", "speech_vsc_tests",
              "--gtest_filter=SessInfoFiles.KeptAndReadBackByTheirOwnerWhenNotRoot", (char*)nullptr);
        _exit(78);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status means something only after a normal exit, so this comes before the codes are
    // read. 77 and 78 are this test's own marks for a setup that is not possible here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot switch to the user nobody";
    if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "the user nobody cannot run the test program";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
