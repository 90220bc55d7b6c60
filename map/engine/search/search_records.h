#pragma once

// Every result record of the map search service.

#include "map/engine/search/other_records.h"
#include "map/engine/search/place_records.h"
#include "map/engine/search/route_records.h"
