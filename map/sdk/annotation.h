#pragma once
// Annotation models: what the map marks with an annotation view. An
// annotation answers its coordinate and, optionally, the two texts its
// callout shows. DIZShape is the base model with those two texts and no
// position of its own; DIZPointAnnotation (annotation_view.h) adds one.

#include <optional>
#include <string>

#include "map/sdk/map_types.h"

class DIZAnnotation {
public:
    virtual ~DIZAnnotation() = default;
    virtual DIZCoordinate coordinate() const = 0;
    virtual std::optional<std::string> title() const { return std::nullopt; }
    virtual std::optional<std::string> subtitle() const { return std::nullopt; }
    // Whether the model takes a new coordinate after its pin was dragged.
    virtual bool respondsToSetCoordinate() const { return false; }
    virtual void setCoordinate(DIZCoordinate) {}
};

namespace mapsdk {

class DIZShape : public DIZAnnotation {
public:
    DIZCoordinate coordinate() const override { return {}; }
    void setCoordinate(DIZCoordinate) override {}
    std::optional<std::string> title() const override { return title_; }
    void setTitle(std::optional<std::string> t) { title_ = std::move(t); }
    std::optional<std::string> subtitle() const override { return subtitle_; }
    void setSubtitle(std::optional<std::string> s) { subtitle_ = std::move(s); }

private:
    std::optional<std::string> title_;
    std::optional<std::string> subtitle_;
};

}  // namespace mapsdk
