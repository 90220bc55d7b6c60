// Shops and shares: creating a shop, the shop page, publishing a share, share
// threads and their comments.

#include "tools/community_service/service_internals.h"

namespace community {

// Registers the handlers for shops, shares and comments; each one reads the recorded request's
// fields and answers with a refusal or a JSON reply. They work together only through the shared
// "shops", "shares", "comments", "cities" and "uploads" sections: a created shop gives the shopId
// a share needs, and a published share gives the tid its detail page and comments need. The
// handlers that write take the caller's account and finish every check before touching a section,
// so a refused request leaves nothing behind. Shares and comments are inserted at the front, which
// is why the listing handlers can keep section order and still show new entries first.
void CommunityService::Impl::addShareEndpoints() {
    using R = const RecordedRequest&;

    add("URL_createStore", Gate::Uid, [](Impl& s, R req, cJSON* account) {
        const std::string name = req.field("storeName").value_or("");
        const std::string category = req.field("category").value_or("");
        const std::string district = req.field("district").value_or("");
        const std::string address = req.field("address").value_or("");
        const std::string cityNumber = req.field("cityNumber").value_or("");
        // The checks run in a fixed order and the first failure is the only one reported, so a
        // request lacking both name and address hears about the name alone.
        if (isBlank(name)) return refuse("请输入Corvane名称");
        if (category.empty()) return refuse("请选择所属行业");
        if (district.empty()) return refuse("请选择所在位置");
        if (isBlank(address)) return refuse("请输入地址");
        const cJSON* city = s.findBy("cities", "cityNumber", cityNumber);
        if (!city) return refuse("城市不存在");
        // Categories are looked up by the city's "id", while the request and the stored shop
        // identify the city by "cityNumber"; the two keys are not interchangeable here.
        if (!findIn(s.categoriesFor(textOf(city, "id")), "categoryId", category)) return refuse("行业不存在");
        // A name has to be unique within one city only: the same name under another cityNumber is
        // accepted. The comparison is exact, so a difference in case or spacing makes a different
        // name.
        for (const cJSON* shop :
             s.shopsWhere([&](const cJSON* shop) { return textOf(shop, "cityNumber") == cityNumber; }))
            if (textOf(shop, "shopName") == name) return refuse("该Corvane已存在");

        // This is a bare pointer that nothing frees until the section takes it below, so an early
        // return must not be added in between.
        cJSON* shop = cJSON_CreateObject();
        const double shopId = s.nextId("shops", "shopId", 100);
        cJSON_AddNumberToObject(shop, "shopId", shopId);
        cJSON_AddStringToObject(shop, "shopName", name.c_str());
        cJSON_AddStringToObject(shop, "shopLogo", "{base}/images/shop_default.png");
        cJSON_AddStringToObject(shop, "address", address.c_str());
        cJSON_AddStringToObject(shop, "tel", "");
        // A coordinate that is missing or not a number is stored as 0 and does not refuse the
        // request.
        cJSON_AddNumberToObject(shop, "lon", numberOf(req.field("longitude").value_or("")).value_or(0));
        cJSON_AddNumberToObject(shop, "lat", numberOf(req.field("latitude").value_or("")).value_or(0));
        cJSON_AddNumberToObject(shop, "hotDegree", 0);
        // A cJSON item can have only one parent, so the city's value is duplicated; this also
        // keeps its JSON type the same as in the city's entry.
        cJSON_AddItemToObject(shop, "cityNumber", cJSON_Duplicate(get(city, "cityNumber"), true));
        cJSON_AddItemToObject(shop, "categoryId", numberOrText(category));
        cJSON_AddItemToObject(shop, "subCategoryId", numberOrText(req.field("categorySub").value_or("")));
        for (const char* key : {"province", "city", "district"})
            cJSON_AddStringToObject(shop, key, req.field(key).value_or("").c_str());
        cJSON_AddStringToObject(shop, "clientName", req.field("clientName").value_or("").c_str());
        copyMember(shop, account, "userid", "creatorUid");
        // The section owns the shop from here on.
        cJSON_AddItemToArray(s.section("shops"), shop);

        Json out = ok("创建成功");
        cJSON_AddNumberToObject(out.get(), "shopId", shopId);
        return out;
    });

    add("URL_getStoreDetail", Gate::None, [](Impl& s, R req, cJSON*) {
        const Page page = pageOf(req, "pageoffset", "hitperpage", 10);
        if (page.bad) return refuse(kBadPaging);
        const std::string shopId = req.field("shopId").value_or("");
        // An empty id is turned away before the lookup, so it can't match an entry whose shopId is
        // missing or empty.
        const cJSON* shop = shopId.empty() ? nullptr : s.findBy("shops", "shopId", shopId);
        if (!shop) return refuse("Corvane不存在");
        Json out = ok();
        copyMember(out.get(), shop, "shopId");
        copyMember(out.get(), shop, "shopName", "storeName");
        for (const char* key : {"shopLogo", "address", "tel", "hotDegree"}) copyMember(out.get(), shop, key);
        // These pointers are borrowed from the section and are used only while the page is built,
        // before the handler returns.
        std::vector<const cJSON*> shares;
        const cJSON* share = nullptr;
        cJSON_ArrayForEach(share, s.section("shares")) {
            if (textOf(share, "shopId") == shopId) shares.push_back(share);
        }
        addPage(out.get(), shares, page, "item", [&](const cJSON* entry) { return s.shareRow(entry); });
        return out;
    });

    add("URL_publishShare", Gate::Uid, [](Impl& s, R req, cJSON* account) {
        const std::string shopId = req.field("shopId").value_or("");
        const std::string content = req.field("content").value_or("");
        const cJSON* shop = shopId.empty() ? nullptr : s.findBy("shops", "shopId", shopId);
        if (!shop) return refuse("Corvane不存在");
        if (isBlank(content)) return refuse("请输入分享内容");
        // A request without the field counts as "[]" and gives a share with no photos. A field
        // sent empty doesn't parse, leaves a null pointer and is refused by the array check.
        const std::string imagesText = req.field("images").value_or("[]");
        Json images(cJSON_ParseWithLength(imagesText.data(), imagesText.size()));
        if (!cJSON_IsArray(images.get())) return refuse("图片列表格式错误");
        // Held by an owner because the loop below can still refuse: with two good images and a bad
        // third, the strings already gathered are freed on return.
        Json photos(cJSON_CreateArray());
        const cJSON* image = nullptr;
        cJSON_ArrayForEach(image, images.get()) {
            const cJSON* upload = s.findBy("uploads", "id", textOf(image, "id"));
            // An upload belonging to another account gets the same answer as one that doesn't
            // exist, so the reply doesn't tell the two apart.
            if (!upload || textOf(upload, "uid") != textOf(account, "userid")) return refuse("图片不存在");
            cJSON_AddItemToArray(photos.get(), cJSON_CreateString(textOf(upload, "fileUri").c_str()));
        }

        cJSON* share = cJSON_CreateObject();
        // tid and pid are numbered independently; comments and the detail page refer to a share by
        // tid.
        const double tid = s.nextId("shares", "tid", 1000);
        cJSON_AddNumberToObject(share, "tid", tid);
        cJSON_AddItemToObject(share, "shopId", cJSON_Duplicate(get(shop, "shopId"), true));
        cJSON_AddNumberToObject(share, "pid", s.nextId("shares", "pid", 9000));
        copyMember(share, account, "username", "author");
        copyMember(share, account, "userid", "authorUid");
        copyMember(share, account, "avatar", "smallAvatar");
        cJSON_AddStringToObject(share, "message", content.c_str());
        cJSON_AddStringToObject(share, "subject", req.field("subject").value_or("").c_str());
        const std::string now = nowText();
        cJSON_AddStringToObject(share, "createAt", now.c_str());
        cJSON_AddStringToObject(share, "timepast", "刚刚");
        cJSON_AddNumberToObject(share, "views", 0);
        // Ownership moves to the share; releasing the holder keeps the array from being freed a
        // second time when the handler returns.
        cJSON_AddItemToObject(share, "photos", photos.release());
        // The array is added even when nobody is tagged. The returned pointer still belongs to the
        // share and serves only to fill it.
        cJSON* tagged = cJSON_AddArrayToObject(share, "taggedUids");
        for (const auto& uid : splitList(req.field("shareUid").value_or("")))
            cJSON_AddItemToArray(tagged, cJSON_CreateString(uid.c_str()));
        cJSON_AddStringToObject(share, "cityNumber", req.field("cityNumber").value_or("").c_str());
        cJSON_AddStringToObject(share, "clientName", req.field("clientName").value_or("").c_str());
        // Index 0 puts the newest share first, an order the shop page relies on because it doesn't
        // sort.
        cJSON_InsertItemInArray(s.section("shares"), 0, share);

        Json out = ok("分享成功");
        cJSON_AddNumberToObject(out.get(), "tid", tid);
        return out;
    });

    add("URL_getShareDetail", Gate::None, [](Impl& s, R req, cJSON*) {
        const std::string tid = req.field("tid").value_or("");
        const auto shopId = req.field("shopId");
        const cJSON* share = tid.empty() ? nullptr : s.findBy("shares", "tid", tid);
        // shopId is an optional cross-check: absent or empty, the tid alone decides. With tid 1000
        // stored under shop 100, asking for shop 101 is refused as if the share did not exist.
        if (!share || (shopId && !shopId->empty() && textOf(share, "shopId") != *shopId)) return refuse("分享不存在");
        Json out = ok();
        cJSON* item = cJSON_AddObjectToObject(out.get(), "item");
        for (const char* key : {"tid", "shopId", "smallAvatar", "author", "createAt"}) copyMember(item, share, key);
        const cJSON* photos = arrayOfConst(share, "photos");
        // cJSON gives size 0 for a null array and the loop below then runs zero times, so a share
        // without photos still gets a count and an empty thumbnail list.
        cJSON_AddNumberToObject(item, "attachmentCount", cJSON_GetArraySize(photos));
        cJSON* thumbs = cJSON_AddArrayToObject(item, "pingThreadThumbs");
        const cJSON* photo = nullptr;
        cJSON_ArrayForEach(photo, photos) {
            cJSON* entry = cJSON_CreateObject();
            // Photos are stored as plain strings, but the reply wraps each in an object of its
            // own.
            cJSON_AddStringToObject(entry, "imgMiddleUrl", textOf(photo).c_str());
            cJSON_AddItemToArray(thumbs, entry);
        }
        copyMember(item, share, "message");
        copyMember(item, share, "views");
        // Counted from the comments on each request, so there is no stored total that sending a
        // comment would have to update.
        cJSON_AddNumberToObject(item, "replies", s.countWhere("comments", "tid", tid));
        return out;
    });

    add("URL_getComment", Gate::None, [](Impl& s, R req, cJSON*) {
        const Page page = pageOf(req, "pageoffset", "hitperpage", 10);
        if (page.bad) return refuse(kBadPaging);
        const std::string tid = req.field("tid").value_or("");
        if (tid.empty() || !s.findBy("shares", "tid", tid)) return refuse("分享不存在");
        std::vector<const cJSON*> comments;
        const cJSON* comment = nullptr;
        cJSON_ArrayForEach(comment, s.section("comments")) {
            // Both sides are compared as text, so a tid stored as a number matches the one in the
            // request.
            if (textOf(comment, "tid") == tid) comments.push_back(comment);
        }
        Json out = ok();
        addPage(out.get(), comments, page, "item", [](const cJSON* entry) {
            cJSON* item = cJSON_CreateObject();
            // Comments use the key "createdAt" whereas shares use "createAt"; each spelling has to
            // match what its own publishing handler stores.
            for (const char* key : {"smallAvatar", "author", "message", "createdAt"}) copyMember(item, entry, key);
            return item;
        });
        return out;
    });

    add("URL_sendComment", Gate::Uid, [](Impl& s, R req, cJSON* account) {
        const std::string tid = req.field("tid").value_or("");
        const std::string content = req.field("content").value_or("");
        // The share must exist before its text is judged, so no comment is stored for an unknown
        // tid.
        if (tid.empty() || !s.findBy("shares", "tid", tid)) return refuse("分享不存在");
        if (isBlank(content)) return refuse("请输入发表的评论");
        cJSON* comment = cJSON_CreateObject();
        cJSON_AddItemToObject(comment, "tid", numberOrText(tid));
        copyMember(comment, account, "username", "author");
        copyMember(comment, account, "userid", "authorUid");
        copyMember(comment, account, "avatar", "smallAvatar");
        cJSON_AddStringToObject(comment, "message", content.c_str());
        cJSON_AddStringToObject(comment, "createdAt", nowText().c_str());
        cJSON_AddStringToObject(comment, "clientName", req.field("clientName").value_or("").c_str());
        // The section takes ownership, and the front position makes this comment the first entry
        // of the thread's first page.
        cJSON_InsertItemInArray(s.section("comments"), 0, comment);
        return ok("回复成功");
    });
}

}  // namespace community
