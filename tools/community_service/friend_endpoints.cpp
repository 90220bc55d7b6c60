// Friends: mobile-number binding and verification, the phone book and its
// SMS invitations, community friends and their private-message invitations,
// and the feedback thread.

#include "tools/community_service/service_internals.h"

namespace community {

// The binding handlers step the account's bindStatus through 0 (no number), 1 (number given, code
// awaited) and 2 (verified). They share nothing but the account's "bindStatus" and "mobile", so
// both must change together.
void CommunityService::Impl::addFriendEndpoints() {
    using R = const RecordedRequest&;

    add("URL_BINDSTATUS", Gate::UserId, [](Impl&, R, cJSON* account) {
        Json out = ok();
        cJSON_AddNumberToObject(out.get(), "status", numberOf(get(account, "bindStatus")).value_or(0));
        cJSON_AddStringToObject(out.get(), "mobile", textOf(account, "mobile").c_str());
        return out;
    });

    // Captured by value in the two handlers that use it, so neither refers to a local of this
    // function.
    auto clearBinding = [](cJSON* account) {
        setMember(account, "bindStatus", cJSON_CreateNumber(0));
        setMember(account, "mobile", cJSON_CreateString(""));
    };
    // Clears the number in whatever state the binding is; URL_CANCLEBINDMOBILE is the variant that
    // checks first.
    add("URL_DELETEBINDMOBILE", Gate::UserId, [clearBinding](Impl&, R, cJSON* account) {
        clearBinding(account);
        return ok("删除成功");
    });

    add("URL_SENDVERIFYCODE", Gate::UserId, [](Impl&, R req, cJSON* account) {
        const std::string mobile = req.field("mobile").value_or("");
        // Exactly 11 ASCII digits: "+8613800000000" (14 characters) is refused here, while the
        // phone book upload strips such a prefix. A missing field reads as "" and fails the length
        // test.
        if (mobile.size() != 11 || mobile.find_first_not_of("0123456789") != std::string::npos)
            return refuse("手机号码格式不正确");
        setMember(account, "mobile", cJSON_CreateString(mobile.c_str()));
        // An account already at 2 falls back to 1, so a new number has to be verified again.
        setMember(account, "bindStatus", cJSON_CreateNumber(1));
        return ok("验证码已发送");
    });

    add("URL_VERIFYCODE", Gate::UserId, [](Impl& s, R req, cJSON* account) {
        // Status 2 passes as well, so repeating a successful verification with the same number and
        // code succeeds again.
        if (numberOf(get(account, "bindStatus")).value_or(0) < 1 ||
            req.field("mobile").value_or("") != textOf(account, "mobile"))
            return refuse("请先获取验证码");
        // The expected code comes from the service's state, not from the account, so one code
        // serves all accounts.
        if (req.field("code").value_or("") != textOf(s.state.get(), "verifyCode")) return refuse("验证码错误");
        setMember(account, "bindStatus", cJSON_CreateNumber(2));
        return ok("绑定成功");
    });

    add("URL_CANCLEBINDMOBILE", Gate::UserId, [clearBinding](Impl&, R req, cJSON* account) {
        // A number still awaiting its code (status 1) is refused here.
        if (numberOf(get(account, "bindStatus")).value_or(0) != 2 ||
            req.field("mobile").value_or("") != textOf(account, "mobile"))
            return refuse("手机号码不匹配");
        clearBinding(account);
        return ok("解除绑定成功");
    });

    // The uploaded phone book is matched as the community would: every
    // person with a mobile number (11 digits once spaces, dashes and a "+86"
    // are gone) that the account's matched contacts lack joins them, so the
    // contacts screen shows the user's own phone book.
    add("URL_UPLOADPHONEBOOK", Gate::UserId, [](Impl&, R req, cJSON* account) {
        const std::string text = req.field("phonebook").value_or("");
        Json book(cJSON_ParseWithLength(text.data(), text.size()));
        // Malformed JSON parses to null, which cJSON_IsArray rejects, so this one test covers both
        // broken text and other JSON types.
        if (!cJSON_IsArray(book.get())) return refuse("通讯录格式错误");
        cJSON* matched = arrayOf(account, "phonebook");
        const cJSON* person = nullptr;
        cJSON_ArrayForEach(person, book.get()) {
            std::string digits;
            // "+86 138-0000-0000" becomes "8613800000000", 13 digits, and then "13800000000".
            // Testing the length first keeps an 11-digit number that happens to begin with 86
            // whole.
            for (char c : textOf(person, "mobile"))
                if (c >= '0' && c <= '9') digits += c;
            if (digits.size() == 13 && digits.rfind("86", 0) == 0) digits.erase(0, 2);
            // `matched` already holds the entries added earlier in this loop, so a number listed
            // twice in one upload joins once.
            if (digits.size() != 11 || findIn(matched, "friendId", digits)) continue;
            // The limit counts entries from earlier uploads too. People past it are left out
            // without a refusal.
            if (cJSON_GetArraySize(matched) >= 10000) break;
            std::string name = textOf(person, "name");
            if (isBlank(name)) name = digits;
            cJSON* entry = cJSON_CreateObject();
            cJSON_AddStringToObject(entry, "name", name.c_str());
            cJSON_AddStringToObject(entry, "friendId", digits.c_str());
            cJSON_AddStringToObject(entry, "mobile", digits.c_str());
            cJSON_AddItemToArray(matched, entry);
        }
        // The upload is also kept as sent; release() hands the tree to the account, so `book` must
        // not be used afterwards.
        setMember(account, "uploadedPhonebook", book.release());
        return ok();
    });

    add("URL_getPhoneBook", Gate::Uid, [](Impl&, R req, cJSON* account) {
        const Page page = pageOf(req, "pageoffset", "hitperpage", 20);
        if (page.bad) return refuse(kBadPaging);
        std::vector<const cJSON*> entries;
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, get(account, "phonebook")) entries.push_back(entry);
        Json out = ok();
        // The entries still belong to the account, and a cJSON node can have just one parent, so
        // the reply takes deep copies.
        addPage(out.get(), entries, page, "phonebook", [](const cJSON* e) { return cJSON_Duplicate(e, true); });
        return out;
    });

    // Invitations name entries of the account's own lists; anything else is
    // refused so that a client joining the wrong ids shows up.
    auto inviteFrom = [](const char* field, const char* list, const char* idKey, const char* sentList) {
        // Copies the four pointers, not the text, so callers must pass strings that outlive the
        // handler, such as literals.
        return [=](Impl&, R req, cJSON* account) {
            const auto ids = splitList(req.field(field).value_or(""));
            if (ids.empty()) return refuse("请选择要邀请的好友");
            // Every id is checked before one is stored, so a single unknown id leaves the sent
            // list unchanged.
            for (const auto& id : ids) {
                bool known = false;
                const cJSON* entry = nullptr;
                cJSON_ArrayForEach(entry, get(account, list)) known = known || textOf(entry, idKey) == id;
                if (!known) return refuse("好友不存在");
            }
            cJSON* sent = arrayOf(account, sentList);
            // Repeated ids are not merged: inviting the same friend twice leaves two entries.
            for (const auto& id : ids) cJSON_AddItemToArray(sent, cJSON_CreateString(id.c_str()));
            return ok("邀请已发送");
        };
    };
    // The "mobile" field is compared with friendId, which for uploaded people is their 11 digits.
    add("URL_invitePhoneBookUser", Gate::Uid, inviteFrom("mobile", "phonebook", "friendId", "smsInvitations"));

    add("URL_getFriends", Gate::UserId, [](Impl&, R, cJSON* account) {
        Json out = ok();
        cJSON_AddItemToObject(out.get(), "friendinfo", cJSON_Duplicate(get(account, "friendinfo"), true));
        return out;
    });
    add("URL_invite", Gate::UserId, inviteFrom("friends", "friendinfo", "friendID", "invitations"));

    add("URL_advise_get", Gate::Uid, [](Impl&, R, cJSON* account) {
        const cJSON* posts = get(account, "feedback");
        // cJSON gives size 0 for a null list too, so an account without the member and one with an
        // empty list get the same reply.
        if (cJSON_GetArraySize(posts) == 0) return reply(2002002, "暂无反馈");
        Json out = ok();
        cJSON_AddItemToObject(out.get(), "posts", cJSON_Duplicate(posts, true));
        return out;
    });

    add("URL_advise", Gate::AuthorUid, [](Impl&, R req, cJSON* account) {
        const std::string content = req.field("content").value_or("");
        if (isBlank(content)) return refuse("请输入反馈内容");
        std::string author = req.field("author").value_or("");
        // The name is copied into the post, so a later change of username leaves older posts as
        // they were.
        if (author.empty()) author = textOf(account, "username");
        cJSON* post = cJSON_CreateObject();
        cJSON_AddNumberToObject(post, "isMy", 1);
        cJSON_AddStringToObject(post, "author", author.c_str());
        cJSON_AddStringToObject(post, "createdAt", nowText().c_str());
        cJSON_AddStringToObject(post, "content", content.c_str());
        // Appended at the end, so URL_advise_get returns the posts oldest first.
        cJSON_AddItemToArray(arrayOf(account, "feedback"), post);
        return ok("提交成功");
    });
}

}  // namespace community
