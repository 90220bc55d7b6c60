#include "map/engine/core/tiles/map_layer.h"

namespace mapengine {

void DestroyLayerStack(CMapLayerList& layers) {
    while (!layers.IsEmpty()) {
        CMapLayer* layer = layers.GetHead();
        EngineDeleteArray(layer);
        layers.RemoveHead();
    }
}

}  // namespace mapengine
