#pragma once
// The timing log of one recognition session: when recognition and recording
// started and ended, the results with their arrival moments, and the recorded
// audio, written as "<log path>.log" and "<log path>.pcm" in the documents
// folder. The recognizer keeps one; nothing records into it yet.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/date.h"
#include "platform/foundation/value.h"
#include "speech/Source/ASR/Engine/asr_recorder.h"
#include "speech/Source/other/common_utility.h"

class ASRLogManager : public LogManager {
public:
    void startRecognize() { startRecognizeDate_ = platform::Date::now(); }
    void startRecord() { startRecordDate_ = platform::Date::now(); }
    void endRecord() { endRecordDate_ = platform::Date::now(); }
    void sessionEnd() { sessionEndDate_ = platform::Date::now(); }
    void addResult(const platform::Value& result);
    void addAllResult(const platform::Value& result);
    void setPcmDataArray(std::vector<std::shared_ptr<PCMData>> blocks) { pcmDataArray_ = std::move(blocks); }
    // Writes the PCM dump and the text log (on the calling thread).
    void writeLogFile() override;
    void writePcmData();
    void generateInfo();
    const std::string& logInfo() const { return logInfo_; }

private:
    platform::Date startRecognizeDate_, startRecordDate_, endRecordDate_, sessionEndDate_;
    struct Record {
        platform::Date date;
        platform::Value result;
    };
    std::vector<Record> resultArray_, allArray_;
    std::vector<std::shared_ptr<PCMData>> pcmDataArray_;
};
