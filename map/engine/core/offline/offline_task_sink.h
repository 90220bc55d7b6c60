#pragma once

// Hands the common-task client's answers to the offline code: the service's
// offline versions (command 16) and the downloaded city lists (19, 20) to
// the record store, the service's data-set version list to the data-set
// versions object. Either may be null; what has no receiver is dropped.

#include "map/engine/runtime/common_http_client.h"

namespace mapengine {

class IOfflineRecordCommands;
class CVerDatset;

class COfflineTaskSink : public ICommonTaskSink {
public:
    COfflineTaskSink(IOfflineRecordCommands* store, CVerDatset* datset) : m_pStore(store), m_pDatset(datset) {}

    void OnOfflineCommand(int command, const void* data, int length, int result) override;
    void OnDataSetVersions(const unsigned char* data, int length) override;

private:
    IOfflineRecordCommands* m_pStore;
    CVerDatset* m_pDatset;
};

}  // namespace mapengine
