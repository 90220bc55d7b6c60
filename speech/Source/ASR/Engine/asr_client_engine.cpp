/*
 * Runs recognition and keyword upload sessions over the VSR calls and reports to a delegate. start
 * opens a session, putData feeds audio and may read early results, and stop sends the end mark and
 * starts a worker that polls for the rest. Errors, the end of results and cancel lead to complete,
 * which closes the session off the caller's thread where it can. sessionCalls_ is held shared by
 * the write, result and upload calls and alone by the session's end; closeMutex_ keeps two workers
 * from closing the same session.
 */
#include "speech/Source/ASR/Engine/asr_client_engine.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/text.h"
#include "speech/Source/other/common_utility.h"
#include "speech/Source/other/vox_json_parser.h"
#include "speech/Source/other/vox_process_owner.h"
#include "speech/vsc/port/vsc_errors.h"
#include "speech/vsc/sessions/assist.h"
#include "speech/vsc/sessions/vsc_api.h"

namespace {

// Keeps empty items: "a,,b" gives "a", "" and "b", and an empty text gives one empty item. The
// loop runs while start equals the size, so a trailing separator yields a last empty item: "a,"
// gives "a" and "".
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t at = text.find(sep, start);
        if (at == std::string::npos) at = text.size();
        items.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return items;
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Names the engines whose answers handerData reads as structured text while isParse_ is set. The
// name must match exactly.
bool isDictation(const std::string& e) {
    static const char* const kNames[] = {"sms",       "poi",         "vsearch",   "video",     "regxnavi",
                                         "regxmusic", "regxweather", "regxtotal", "regxstock", "secretary"};
    for (const char* n : kNames)
        if (e == n) return true;
    return false;
}

platform::Value item(const std::string& name, const std::string& score) {
    return platform::Value::dictionary({{"NAME", name}, {"SCORE", score}});
}

// The speech library is one per process, while every dialog has an engine
// of its own (nine screens make one each): it is closed when the last
// engine that opened it lets go, not by the first one to go away, which
// would leave the others with a closed library (and their sessions freed).
std::mutex gLibraryMutex;
int gLibraryHolders = 0;  // guarded by gLibraryMutex

// The end code of a keyword upload that failed without a code of its own.
constexpr int kUploadFailed = 106;

// The library keeps returned texts only until its next call.
std::string copyText(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

ASRClientEngine::ASRClientEngine() = default;

// The order matters. The poller is told to stop and woken, so the join need not sit out its pause;
// the session is ended only after the join, as the workers still use it; the library is let go
// last.
ASRClientEngine::~ASRClientEngine() {
    isGetDataThreadRun_.store(false);
    pauseWake_.notify_all();
    workers_.joinAll();
    if (isSession()) sessionEnd();
    unInitialze();
}

void ASRClientEngine::setEngine(const std::string& engine, const std::string& engineParam,
                                const std::string& grammarID) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    engineType_ = engine;
    engineParam_ = engineParam;
    grammarID_ = grammarID;
}

// Joins the device's own facts with the settings the caller may choose, and drops the rest of
// initParam. An empty return means that no appid= was given, which initialize reports as 109.
std::string ASRClientEngine::buildConfigString(const std::string& initParam) {
    const std::string id = vox_uniqueDeviceIdentifier();
    std::string config = "auth=1,devid=" + id + ",os.system=" + CommonUtility::getSystemName() +
                         ",app.pkg=" + CommonUtility::getPackageName() +
                         ",os.resolution=" + CommonUtility::getResolution() +
                         ",app.name=" + CommonUtility::getAppName() + ",app.path=" + CommonUtility::getAppPath();
    // These note which settings the caller gave, so that defaults fill only the gaps. From
    // "appid=7,timeout=5000,foo=1" the first two are kept, foo is dropped, and server_url and usr
    // get their defaults.
    bool appid = false, server = false, usr = false, timeout = false;
    for (const std::string& it : split(initParam, ',')) {
        bool keep = false;
        if (startsWith(it, "appid="))
            keep = appid = true;
        else if (startsWith(it, "server_url="))
            keep = server = true;
        else if (startsWith(it, "usr="))
            keep = usr = true;
        else if (startsWith(it, "timeout="))
            keep = timeout = true;
        else if (startsWith(it, "search_best_url="))
            keep = true;
        if (keep) config += "," + it;
    }
    if (!appid) return {};
    if (!server) config += ",server_url=" + VoxEndpoints::speechService();
    if (!usr) config += ",usr=" + id;
    if (!timeout) config += ",timeout=20000";
    return config;
}

int ASRClientEngine::initialize(const std::string& initParam) {
    std::string config = buildConfigString(initParam);
    if (config.empty()) {
        vspError_.store(109);
        return 109;
    }
    // A local run points the server-list seeds at its own machine.
    const std::string seeds = VoxEndpoints::seedServers();
    if (!seeds.empty()) mast_set_seed_servers(seeds.c_str());
    std::lock_guard<std::mutex> lock(gLibraryMutex);
    // Checked under the lock, so an engine counts as a holder once however often it is
    // initialised. A repeated call returns 0 and its new settings do not reach the library.
    if (isInit_.load()) return 0;
    voxRegisterVoiceInputOwner();
    int ret = VSRInit(config.c_str());
    if (ret == 0) {
        // Counted only on success, together with isInit_, because unInitialze goes by that flag
        // when it takes the count down again.
        ++gLibraryHolders;
        isInit_.store(true);
    }
    vspError_.store(ret);
    return ret;
}

// Renames the caller's settings to the session's own and leaves out those it does not know. Each
// kept item starts with a comma, so the result can be appended as it is: "asr_sch=1,vad_eos=800"
// becomes ",sch=1,vad_speech_tail=800,eos=800".
std::string ASRClientEngine::engineParamMapping(const std::string& params) {
    std::string mapped;
    for (const std::string& it : split(params, ',')) {
        auto value = [&](std::string_view prefix) { return it.substr(prefix.size()); };
        if (startsWith(it, "plain_result=")) {
            mapped += ",plr=" + value("plain_result=");
            // Besides being passed on, this setting chooses how handerData reads dictation
            // results: 1 turns structured parsing off and 0 turns it on. Other values leave
            // isParse_ as it was, and the choice lasts beyond this session.
            if (it == "plain_result=1") isParse_.store(false);
            if (it == "plain_result=0") isParse_.store(true);
        } else if (startsWith(it, "asr_sch=")) {
            mapped += ",sch=" + value("asr_sch=");
        } else if (startsWith(it, "asr_ptt=")) {
            mapped += ",ptt=" + value("asr_ptt=");
        } else if (startsWith(it, "grammar_type=")) {
            mapped += ",grt=" + value("grammar_type=");
        } else if (startsWith(it, "search_area=")) {
            mapped += ",area=" + value("search_area=");
        } else if (startsWith(it, "vad_bos=")) {
            mapped += ",vad_timeout=" + value("vad_bos=");
        } else if (startsWith(it, "vad_eos=")) {
            mapped += ",vad_speech_tail=" + value("vad_eos=") + ",eos=" + value("vad_eos=");
        }
    }
    LogManager::showLog("grammar2:" + mapped + " " + params);
    return mapped;
}

// Builds the session's parameter string and puts the grammar to use in grammarList, which is left
// empty for engines that send none.
std::string ASRClientEngine::sessionParams(std::string* grammarList) {
    std::string engine, engineParam, grammar;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        // The default is written back, not just used here, because start and handerData read
        // engineType_ again later.
        if (engineType_.empty()) engineType_ = "asr";
        engine = engineType_;
        engineParam = engineParam_;
        grammar = grammarID_;
    }
    const bool wide = sampleRate_.load() == 16000;
    grammarList->clear();
    if (engine == "keyword" || engine == "keywordupload") {
        // An upload has no grammar to recognise with, so its list stays empty and sessionBegin
        // passes null.
        if (engine == "keyword") *grammarList = grammar;
        return wide ? "aue=speex-wb;7,ssm=1,auf=audio/L16;rate=16000,rst=plain"
                    : "aue=speex,ssm=1,auf=audio/L16;rate=8000,rst=plain";
    }
    if (engine == "asr") {
        *grammarList = grammar;
        return "aue=speex-wb;7,ssm=1,auf=audio/L16;rate=16000,rst=plain,sub=asr";
    }
    std::string params = "ssm=1,aue=speex-wb;7,";
    if (grammar.empty()) params += "sub=iat,";
    // For example, "sms" at 16000 with no grammar and "vad_eos=800" gives
    // "ssm=1,aue=speex-wb;7,sub=iat,ent=sms16k,vad_speech_tail=800,eos=800".
    params += "ent=" + engine + (wide ? "16k" : "8k");
    if (!engineParam.empty()) params += engineParamMapping(engineParam);
    return params;
}

// Opens a session with the current settings. For "keywordupload" the work then goes on in a
// worker; for other engines the caller feeds audio with putData. Returns 0 or the code of the
// failure.
int ASRClientEngine::start() {
    std::string grammar;
    std::string params = sessionParams(&grammar);
    int ret = sessionBegin(grammar, params);
    if (ret != 0) return ret;
    std::string engine, keywords;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        engine = engineType_;
        keywords = engineParam_;
    }
    if (engine == "keywordupload") {
        // Through this: joined before it goes. The destructor wakes and joins the
        // workers before any member goes, and runs on the main thread only (the
        // recognizer that owns the engine is destroyed there).
        if (!workers_.start("vox-upload", [this, keywords] { uploadKeywordThread(keywords); })) {
            // No upload without its worker: the session ends here and the
            // upload fails as one without an answer does.
            {
                // Held around the check and the close together, so a close worker cannot end the
                // same session in between.
                std::lock_guard<std::mutex> lock(closeMutex_);
                if (isSession()) sessionEnd();
            }
            vspError_.store(kUploadFailed);
            return kUploadFailed;
        }
    } else {
        // Forgets results of an earlier session. The flag decides at the end whether the delegate
        // hears 0 or 103.
        isBackResult_.store(false);
    }
    return 0;
}

int ASRClientEngine::sessionBegin(const std::string& grammarList, const std::string& params) {
    LogManager::showLog("[VSC]:sessionBegin enter grammarlist=" + grammarList + " params=" + params);
    platform::TimePoint begun = platform::now();
    int err = 0;
    const char* id = VSRSessionBegin(grammarList.empty() ? nullptr : grammarList.c_str(), params.c_str(), &err);
    // A missing id without an error code still counts as a failure and is reported as -1.
    if (err != 0 || !id) return err != 0 ? err : -1;
    // Takes a copy of its own, reading at most 127 bytes of the library's text even if no
    // terminator comes sooner.
    std::string sid(id, strnlen(id, 127));
    {
        platform::MutexLock lock(idMutex_);
        sessionId_ = sid;
    }
    LogManager::showLog(voxFormat("[VSC]:sessionBegin sessionID=%s, result=%d, time=%d", sid.c_str(), err,
                                  (int)(platform::toSeconds(platform::now() - begun) * 1000)));
    // Set after the id is stored, so a thread that sees the new session open also finds its id.
    isSession_.store(true);
    vspError_.store(0);
    return 0;
}

std::string ASRClientEngine::sessionId() const {
    platform::MutexLock lock(idMutex_);
    return sessionId_;
}

// Writes one block of audio and, for status 2, acts on what the library reports back. False means
// that the write failed or, for status 2, that the end of speech was found and stop has been
// called.
bool ASRClientEngine::putData(const void* bytes, size_t length, int audioStatus) {
    int ep = 0, rec = 0;
    std::string sid = sessionId();
    LogManager::showLog(voxFormat("[VSC]VSRAudioWrite enter:%s,waveLen = %d", sid.c_str(), (int)length));
    int ret = 0;
    {
        // Keeps the session from being ended during the write. The lock is released before the
        // answer is handled, because stop writes again and complete may close the session on this
        // same thread, which needs the lock exclusively.
        std::shared_lock<std::shared_mutex> calls(sessionCalls_);
        ret = VSRAudioWrite(sid.c_str(), bytes, (unsigned)length, audioStatus, &ep, &rec);
    }
    LogManager::showLog(voxFormat("[VSC]VSRAudioWrite epStatus=%d,recogStatus=%d,ret=%d", ep, rec, ret));
    // Other statuses end here. The end mark that stop sends through endPutData has status 4, so
    // its answer cannot lead back into stop or errorGetResult.
    if (audioStatus != 2) return ret == 0;
    if (ret != 0) {
        errorGetResult(ret);
        return false;
    }
    if (ep == 3 || ep == 4) {
        LogManager::showLog("检测到断点...");
        // The delegate is told before stop starts the poller, so onStop goes out ahead of the
        // final results.
        tell([&](ASRClientEngineDelegate& d) { d.onStop(*this); });
        stop();
        return false;
    }
    // A recognition status of 0 leads to one poll for early results, while the recording goes on.
    if (rec == 0) getDataOnRecording();
    return true;
}

// The end mark is a write with status 4 that carries a single zero byte.
bool ASRClientEngine::endPutData() {
    const char last = 0;
    return putData(&last, 1, 4);
}

void ASRClientEngine::stop() {
    bool expected = false;
    // The flag both marks that a poller has been started and tells it to keep going. Swapping it
    // in one step means that a second stop, such as one from the host after the end of speech was
    // found, sends no second end mark and starts no second poller.
    if (!isGetDataThreadRun_.compare_exchange_strong(expected, true)) return;
    endPutData();
    // Through this: joined before it goes (as the upload above).
    if (workers_.start("vox-results", [this] { getDataOnASRThread(); })) return;
    // No results can come without the poller: the session ends with the
    // library's own code for a thread it could not have.
    isGetDataThreadRun_.store(false);
    errorGetResult(VSP_ERR_THREAD);
}

// Stops the poller and closes the session without sending onCancel; the delegate hears
// onASRComplete if a session was still open. The flag is cleared before the wake, so a woken
// poller finds it false and leaves.
void ASRClientEngine::cancel() {
    isGetDataThreadRun_.store(false);
    pauseWake_.notify_all();
    complete();
}

void ASRClientEngine::complete() {
    LogManager::showLog("\n complete");
    // Through this: joined before it goes (as the upload above).
    if (workers_.start("vox-close", [this] { completeThread(); })) return;
    // Without its worker the session is closed here, on the caller's thread:
    // left open it would never report its end, and no new session could begin.
    // No caller holds closeMutex_ or sessionCalls_ here.
    completeThread();
}

void ASRClientEngine::errorGetResult(int code) {
    // Sent before the close starts, because completeThread resets vspError_ to 0 and its
    // onASRComplete carries no code.
    tell([&](ASRClientEngineDelegate& d) { d.onCancel(*this, code); });
    complete();
}

std::string ASRClientEngine::poll(const std::string& sid, int* status, int* err) {
    std::shared_lock<std::shared_mutex> calls(sessionCalls_);
    // The text is copied while the shared lock is still held, so the session cannot be ended
    // between the library's return and the copy.
    return copyText(VSRGetResult(sid.c_str(), status, 100, err));
}

// Polls once, on the thread that feeds the audio. Status 0 delivers a part result, 5 ends the
// session, and other statuses are left for a later poll.
void ASRClientEngine::getDataOnRecording() {
    int status = 0, err = 0;
    std::string sid = sessionId();
    std::string text = poll(sid, &status, &err);
    LogManager::showLog("resultString char:" + text);
    LogManager::showLog(voxFormat("resultStatus:%d", status));
    if (err != 0) {
        errorGetResult(err);
    } else if (status == 5) {
        // Handled before the onCancel below, because a usable last text sets isBackResult_. A
        // session whose only result comes with status 5 then ends with 0 and not 103.
        if (!text.empty()) handerData(text.c_str());
        tell([&](ASRClientEngineDelegate& d) { d.onCancel(*this, isBackResult() ? 0 : 103); });
        complete();
    } else if (status == 0) {
        handerData(text.c_str());
    }
}

// Polls until the results end, an error comes, the wait runs out or cancel clears the flag. Each
// path that ends the session from here clears the flag itself, which ends the loop and lets stop
// work again in the next session.
void ASRClientEngine::getDataOnASRThread() {
    LogManager::showLog("VSC识别状态数据读取线程开始");
    int empty = 0;
    while (isGetDataThreadRun_.load()) {
        int status = 0, err = 0;
        std::string sid = sessionId();
        std::string text = poll(sid, &status, &err);
        LogManager::showLog("resultString char:" + text);
        LogManager::showLog(voxFormat("resultStatus:%d", status));
        if (!isGetDataThreadRun_.load()) break;  // cancelled while the poll was under way
        if (err != 0) {
            isGetDataThreadRun_.store(false);
            errorGetResult(err);
        } else if (status == 5) {
            if (!text.empty()) handerData(text.c_str());
            tell([&](ASRClientEngineDelegate& d) { d.onCancel(*this, isBackResult() ? 0 : 103); });
            isGetDataThreadRun_.store(false);
            complete();
        } else if (status == 2) {
            std::unique_lock<std::mutex> lock(pauseMutex_);
            // Pauses half a second between polls, but wakes early when cancel or the destructor
            // clears the flag.
            platform::waitFor(pauseWake_, lock, platform::fromSeconds(0.5),
                              [this] { return !isGetDataThreadRun_.load(); });
            // Counts pauses since the last status 0. The 41st gives up with code 102, after about
            // 20.5 s of waiting plus the time the polls took. The flag is checked again so that a
            // cancel during the pause does not also report a timeout.
            if (++empty >= 41 && isGetDataThreadRun_.load()) {
                // The delegate call and the close do not need the pause mutex, so it is not held
                // across them.
                lock.unlock();
                tell([&](ASRClientEngineDelegate& d) { d.onCancel(*this, 102); });
                isGetDataThreadRun_.store(false);
                complete();
            }
        } else if (status == 0) {
            handerData(text.c_str());
            // A result starts the wait afresh, so the limit applies to a silent stretch and not to
            // the whole session.
            empty = 0;
        }
    }
    LogManager::showLog("VSC识别状态数据读取线程结束");
}

void ASRClientEngine::completeThread() {
    LogManager::showLog("\n completeThread");
    std::lock_guard<std::mutex> lock(closeMutex_);
    // complete may be called several times for one session, for example by cancel just after an
    // error. The first worker closes it; later ones wait for closeMutex_, find no session and
    // leave without a second onASRComplete.
    if (!isSession()) return;
    LogManager::showLog("SessionEnd线程开始");
    if (isSession()) sessionEnd();
    // From here the error code reads 0 again, even after a failure; the code itself went out with
    // onCancel.
    vspError_.store(0);
    tell([&](ASRClientEngineDelegate& d) { d.onASRComplete(*this); });
    LogManager::showLog("SessionEnd线程结束");
}

// Ends the library's session and forgets its id. The workers and start hold closeMutex_ when they
// call this; the destructor calls it once the workers are joined.
bool ASRClientEngine::sessionEnd() {
    LogManager::showLog("[VSC]sessionEnd enter ");
    platform::TimePoint begun = platform::now();
    std::string sid = sessionId();
    int ret = 0;
    {
        // Taking the lock exclusively waits for writes, polls and uploads under way, so none of
        // them is still using the session when it is freed.
        std::unique_lock<std::shared_mutex> calls(sessionCalls_);
        ret = VSRSessionEnd(sid.c_str(), nullptr);
    }
    LogManager::showLog(voxFormat("[VSC]sessionEnd leavel=%d, time=%fs", ret == 0 ? 1 : 0,
                                  platform::toSeconds(platform::now() - begun)));
    {
        platform::MutexLock lock(idMutex_);
        sessionId_.clear();
    }
    isSession_.store(false);
    return ret == 0;
}

// Sends the keywords, closes the session and reports the outcome. The list is taken by value, so a
// later setEngine cannot change it during the upload.
void ASRClientEngine::uploadKeywordThread(std::string keywords) {
    int err = 0;
    std::string sid = sessionId();
    std::string id;
    {
        std::shared_lock<std::shared_mutex> calls(sessionCalls_);
        id =
            copyText(VSRUploadData(sid.c_str(), "contact", keywords.data(), (int)keywords.size(), "dtt=keylist", &err));
    }
    LogManager::showLog(voxFormat("errorcode:%d", err));
    LogManager::showLog("keyword ID:" + id);
    {
        // The session is closed before the delegate is told, so it is already over when the
        // outcome goes out. This path sends no onASRComplete.
        std::lock_guard<std::mutex> lock(closeMutex_);
        if (isSession()) sessionEnd();
    }
    // The returned id decides the outcome. On success the id goes out first as the single entry of
    // onResult, followed by onUploadSuccess.
    if (!id.empty()) {
        tell([&](ASRClientEngineDelegate& d) { d.onResult(*this, platform::Value::array({id})); });
        tell([&](ASRClientEngineDelegate& d) { d.onUploadSuccess(*this); });
    } else {
        // A failure without a code of its own still must not read as success.
        if (err == 0) err = kUploadFailed;
        vspError_.store(err);
        tell([&](ASRClientEngineDelegate& d) { d.onUploadFail(*this, err); });
    }
}

// Reads a numeric value from the library by name, for the open session or, when there is none,
// with a null id. Returns -1 when the library refuses; a text that does not start with a number
// gives 0.
long ASRClientEngine::flow(const char* name) {
    char value[33] = {};
    // One less than the buffer, so the zero at its end stays even when all 32 bytes are filled.
    int len = 32;
    std::string sid = sessionId();
    int ret = VSRGetParam(sid.empty() ? nullptr : sid.c_str(), name, value, &len);
    if (ret != 0) {
        LogManager::showLog(voxFormat("VSRGetParam %s failed: %d", name, ret));
        return -1;
    }
    return std::strtol(value, nullptr, 10);
}

void ASRClientEngine::unInitialze() {
    std::lock_guard<std::mutex> lock(gLibraryMutex);
    // The exchange lets each engine give up its hold once, and does nothing for one that was never
    // initialised. With two holders the first to leave takes the count to 1 and the library stays
    // open; the second takes it to 0 and closes it.
    if (!isInit_.exchange(false)) return;
    LogManager::showLog("逆初始化");
    if (--gLibraryHolders == 0) VSRFini();
}

// ---- result parsing --------------------------------------------------------

void ASRClientEngine::handerData(const char* text) {
    std::string engine;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        engine = engineType_;
    }
    // The engine decides the format: scored lines for these two, structured text for the dictation
    // engines while isParse_ is set, and plain text for everything else.
    if (engine == "keyword" || engine == "asr")
        getKeywordResultFromString(text);
    else if (isDictation(engine) && isParse_.load())
        getTextJsonResultFromString(text);
    else
        getTextResultFromString(text);
}

// Reads one candidate per line and hands all of them over in a single onResult call, in the order
// of the lines. Text that is empty, contains "nomatch" or cannot be decoded makes no call.
void ASRClientEngine::getKeywordResultFromString(const char* text) {
    if (!text || !*text || std::strstr(text, "nomatch")) return;
    auto decoded = platform::decode(text, platform::Encoding::GB18030);
    if (!decoded) return;
    LogManager::showLog("+++++++++++KeywordResult:" + *decoded);
    platform::Value items = platform::Value::array();
    std::vector<std::string> names;
    for (const std::string& line : split(*decoded, '\n')) {
        LogManager::showLog("\n line =" + line);
        size_t conf = line.find("confidence="), grammar = line.find(" grammar="), input = line.find("input=");
        // A line must have all three fields to count; others, such as blank lines, are passed
        // over.
        if (conf == std::string::npos || grammar == std::string::npos || input == std::string::npos) continue;
        size_t from = conf + std::strlen("confidence=");
        // The score is the text between "confidence=" and " grammar=". In "confidence=85 grammar=0
        // input=Anna" it runs from 11 to 13, giving 85. If the grammar comes before the
        // confidence, the score is 0.
        int score = grammar > from ? std::atoi(line.substr(from, grammar - from).c_str()) : 0;
        // The name runs to the end of the line, so anything after "input=" belongs to it.
        std::string name = line.substr(input + std::strlen("input="));
        if (name.empty()) continue;
        bool seen = false;
        for (const auto& n : names) seen = seen || n == name;
        // A repeated name is dropped, so the first line with it sets the score even if a later one
        // is higher.
        if (seen) continue;
        names.push_back(name);
        items.append(item(name, std::to_string(score)));
    }
    if (items.empty()) return;
    isBackResult_.store(true);
    sendResult(items);
}

// Copies the name and score of each item into a new array in the order given; nothing is
// reordered.
void ASRClientEngine::sendResult(const platform::Value& items) {
    LogManager::showLog("start sort");
    platform::Value out = platform::Value::array();
    for (size_t i = 0; i < items.size(); ++i)
        out.append(item(items.at(i)["NAME"].asString(), items.at(i)["SCORE"].asString()));
    tell([&](ASRClientEngineDelegate& d) { d.onResult(*this, out); });
}

// Delivers the whole text as one item, without splitting it into lines. It serves the dictation
// engines named below when structured parsing is off.
void ASRClientEngine::getTextResultFromString(const char* text) {
    if (!text || !*text) return;
    std::string engine;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        engine = engineType_;
    }
    // Only the dictation engines are known to answer in UTF-8; other plain
    // results are not decoded and deliver nothing.
    if (engine != "sms" && engine != "poi" && engine != "vsearch" && engine != "video") return;
    auto sentence = platform::decode(text, platform::Encoding::UTF8);
    if (!sentence || sentence->empty()) return;
    LogManager::showLog("sentenceString:" + *sentence);
    isBackResult_.store(true);
    // Plain text comes without a score, so the item gets a fixed 100.
    tell([&](ASRClientEngineDelegate& d) { d.onResult(*this, platform::Value::array({item(*sentence, "100")})); });
}

// Takes one structured object per line and makes one onResult call for each line that yields
// words.
void ASRClientEngine::getTextJsonResultFromString(const char* text) {
    if (!text) return;
    // A text that is not UTF-8 holds nothing usable: no result call.
    auto utf8 = platform::decode(text, platform::Encoding::UTF8);
    if (!utf8) {
        LogManager::showLog("structured result is not UTF-8");
        return;
    }
    LogManager::showLog(*utf8);
    // Every line is handed over with only the words it adds: the hosts put
    // each result after the text they hold, so a sentence that carried the
    // earlier lines again would show them twice. A line that adds nothing
    // (empty, not JSON, no words) makes no call.
    std::string sentence;
    for (const std::string& line : split(*utf8, '\n')) {
        // A new parser for each line, so the error trace logged below belongs to that line alone.
        voxJsonParser parser;
        auto value = parser.objectWithString(line);
        std::string words;
        if (!value) {
            LogManager::showLog("-JSONValue failed. Error trace is: " + voxDescribeErrorTrace(parser.errorTrace()));
        } else {
            // "ws" lists the word positions and "cw" the candidates for each; the first
            // candidate's "w" is taken. Two positions whose first candidates are "good" and
            // "morning" give "goodmorning", as nothing is put between them.
            const platform::Value& ws = (*value)["ws"];
            for (size_t i = 0; i < ws.size(); ++i) {
                const platform::Value& cw = ws.at(i)["cw"];
                // A word position without candidates has no text to add.
                if (cw.empty()) continue;
                words += cw.at(0)["w"].stringValue();
            }
        }
        // The running sentence is only for the log; the delegate gets words.
        sentence += words;
        LogManager::showLog("sentence:" + sentence);
        if (words.empty()) continue;
        isBackResult_.store(true);
        tell([&](ASRClientEngineDelegate& d) { d.onResult(*this, platform::Value::array({item(words, "100")})); });
    }
}
