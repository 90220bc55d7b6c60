#pragma once
// The documents the JSON and gzip benchmarks share: a shop-list reply of the
// community server (Chinese names and streets, ids, coordinates, flags, tags)
// of about 15 KB, and the same list grown to about 1 MB and to about 16 MB.
#include <cstddef>
#include <string>

namespace benchdata {

inline std::string shopReply(int shops) {
    static const char* names[] = {"老街牛肉面", "小巷咖啡馆", "阿婆糖水铺", "湖边书店", "老城区火锅"};
    static const char* streets[] = {"中山路", "解放大道", "人民广场东侧", "滨江路", "学院街"};
    std::string s = "{\"code\":0,\"message\":\"\",\"totalNum\":" + std::to_string(shops * 7) + ",\"list\":[";
    for (int i = 0; i < shops; ++i) {
        if (i) s += ",";
        s += "{\"shopId\":" + std::to_string(100000 + i) + ",\"shopName\":\"" + names[i % 5] + std::to_string(i) +
             "\",\"address\":\"" + streets[i % 5] + std::to_string(i * 3 + 1) + "号\",\"tel\":\"0571-8" +
             std::to_string(1000000 + i) + "\",\"lon\":120." + std::to_string(100000 + i * 37) + ",\"lat\":30." +
             std::to_string(200000 + i * 53) + ",\"pingTotal\":" + std::to_string(i % 40) +
             ",\"hotDegree\":" + std::to_string((i * 7) % 100) + ",\"shopLogo\":\"http://img.example/logo/" +
             std::to_string(i) + ".jpg\",\"open\":" + (i % 3 ? "true" : "false") + ",\"tags\":[\"美食\",\"推荐\"]}";
    }
    return s + "]}";
}

inline const std::string& reply15k() {
    static const std::string s = [] {
        int n = 10;
        while (shopReply(n).size() < 15000) ++n;
        return shopReply(n);
    }();
    return s;
}

inline const std::string& document1m() {
    static const std::string s = [] {
        int n = 600;
        while (shopReply(n).size() < 1000000) n += 20;
        return shopReply(n);
    }();
    return s;
}

// The shops a list needs to reach `bytes`: estimated from a list of 1,000,
// then counted up.
inline int shopsFor(std::size_t bytes) {
    const std::size_t perShop = shopReply(1000).size() / 1000;
    int n = static_cast<int>(bytes / perShop) - 16;
    while (shopReply(n).size() < bytes) n += 8;
    return n;
}

inline const std::string& document16m() {
    static const std::string s = shopReply(shopsFor(16000000));
    return s;
}

}  // namespace benchdata
