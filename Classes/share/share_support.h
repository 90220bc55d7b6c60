#pragma once
// What the share flow hands to the screens it opens: the thread page of a
// share takes the shop and the thread id before it is pushed. Until the
// thread page takes them through this, it is pushed as it is.

#include <string>

class ShareThreadInput {
public:
    virtual ~ShareThreadInput() = default;
    virtual void setShopId(const std::string& shopId) = 0;
    virtual void setTid(const std::string& tid) = 0;
};
