// Pictures: uploads for a share (the stored files are served below
// "/images/uploads/" by the service itself).

#include "tools/community_service/service_internals.h"

namespace community {

// Adds the upload endpoint. An accepted file ends up in two places: its bytes in `uploads`, where
// pictureAt() finds them, and its description in the "uploads" section of the state.
void CommunityService::Impl::addPictureEndpoints() {
    using R = const RecordedRequest&;

    add("URL_uploadImage", Gate::Uid, [](Impl& s, R req, cJSON* account) {
        const FilePart* file = nullptr;
        for (const auto& part : req.files)
            if (part.field == "file") {
                // The first part named "file" is used and later ones are ignored; the pointer
                // stays good because `req` outlives the handler.
                file = &part;
                break;
            }
        if (!file || file->bytes.empty()) return refuse("没有上传文件");
        const auto picture = sniffPicture(file->bytes);
        if (!picture) return refuse("图片格式错误");
        // With no uploads yet this gives 5001, as nextId() adds one to the floor of 5000.
        const double id = s.nextId("uploads", "id", 5000);
        const std::string idText = textOf(Json(cJSON_CreateNumber(id)).get());
        const std::string extension = picture->type == "image/png" ? "png" : "jpg";
        s.uploads[idText] = {file->bytes, picture->type};

        cJSON* data = cJSON_CreateObject();
        cJSON_AddNumberToObject(data, "id", id);
        cJSON_AddNumberToObject(data, "fileSize", static_cast<double>(file->bytes.size()));
        cJSON_AddStringToObject(data, "fileType", picture->type.c_str());
        cJSON_AddStringToObject(data, "fileName", (idText + "." + extension).c_str());
        // pictureAt() cuts the name at its first dot, so the extension does not matter for finding
        // the upload again.
        cJSON_AddStringToObject(data, "fileUri", ("{base}/images/uploads/" + idText + "." + extension).c_str());
        cJSON_AddStringToObject(data, "origFileName", file->fileName.c_str());
        cJSON_AddNumberToObject(data, "width", picture->width);
        cJSON_AddNumberToObject(data, "height", picture->height);
        // The section gets its own copy, made before "userid" is added, so the reply does not
        // carry that member.
        cJSON* kept = cJSON_Duplicate(data, true);
        copyMember(kept, account, "userid", "uid");
        cJSON_AddItemToArray(s.section("uploads"), kept);

        Json out = ok();
        cJSON_AddItemToObject(out.get(), "data", data);
        return out;
    });
}

}  // namespace community
