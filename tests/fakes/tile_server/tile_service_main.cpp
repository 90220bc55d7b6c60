// tile_service: runs the local map service for local runs until it is ended.
// It is the relay the map engine talks to, and behind it the tile service
// (a synthetic town, see street_tiles.h) and the few searches the
// application asks of the map: geocoding a shop's address, the address of a
// position (reverse geocoding) and the city a view lies in. Places are taken
// from the community service's fixtures, so the seed shops' addresses geocode
// to their own positions.
//
//   tile_service [--host 127.0.0.1] [--port 0] [--fixtures FILE] [--strings-overlay FILE]
//
// Prints "tile service listening on http://HOST:PORT" once it accepts
// requests on HOST (see tools/service_program for its refusals). With
// --strings-overlay it adds the entries that point the map engine's relay
// ("MAP_RELAY"), tile address ("MAP_TILE_URL") and search address
// ("MAP_SEARCH_URL") at it. Fixtures it cannot use end it at once
// with status 2 and one line saying why: they are judged by the community
// service's own judge (tools/community_service/fixtures.h), with its words.

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "map/engine/runtime/projection.h"
#include "tests/fakes/map_service/map_service.h"
#include "tests/fakes/tile_server/street_tiles.h"
#include "tests/fakes/tile_server/tile_server.h"
#include "tools/community_service/fixtures.h"
#include "tools/service_program/service_program.h"

namespace {

// A place further than this from every seed shop lies in no known city.
constexpr double kCityReach = 50000;

struct Place {
    std::string name, address, city, province;
    double x = 0, y = 0;  // Mercator metres
};

std::string query(const std::string& url, const std::string& name) {
    return fakes::percentDecode(fakes::queryValue(url.substr(url.find('?') + 1), name));
}

std::string json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// The seed shops with their cities, from the community service's fixtures,
// judged as that service judges them.
std::optional<std::vector<Place>> loadPlaces(const std::string& path, std::string& error) {
    using community::get;
    using community::textOf;
    const community::Json seed = community::readFixtures(path, &error);
    if (!seed) return std::nullopt;
    std::vector<Place> places;
    const cJSON* shop = nullptr;
    cJSON_ArrayForEach(shop, get(seed.get(), "shops")) {
        const double lon = community::numberOf(get(shop, "lon")).value_or(0);
        const double lat = community::numberOf(get(shop, "lat")).value_or(0);
        if (std::abs(lat) > 85 || std::abs(lon) > 180) continue;
        Place p;
        p.name = textOf(shop, "shopName");
        p.address = textOf(shop, "address");
        // Where the engine puts the shop: its own plane.
        const double lonLat[2] = {lon, lat};
        double plane[2];
        mapengine::LonLatToMercator(plane, lonLat);
        p.x = plane[0];
        p.y = plane[1];
        const std::string number = textOf(shop, "cityNumber");
        const cJSON* city = nullptr;
        cJSON_ArrayForEach(city, get(seed.get(), "cities")) {
            if (textOf(city, "cityNumber") != number) continue;
            const cJSON* district = get(get(seed.get(), "districts"), textOf(city, "id").c_str());
            p.city = textOf(district, "cityName");
            p.province = textOf(district, "provinceName");
            if (p.city.empty()) p.city = textOf(city, "cityChinaName") + "市";
        }
        places.push_back(p);
    }
    return places;
}

const Place* nearest(const std::vector<Place>& places, double x, double y) {
    const Place* best = nullptr;
    double bestDistance = kCityReach;
    for (const Place& p : places) {
        const double d = std::hypot(p.x - x, p.y - y);
        if (d < bestDistance) {
            bestDistance = d;
            best = &p;
        }
    }
    return best;
}

// A column or row of a tile key; anything that is not a number in the
// world's range at the deepest level is 0.
int tileNumber(const std::string& text) {
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' || n < -(1 << 20) || n > (1 << 20) ? 0 : static_cast<int>(n);
}

fakes::MapReply answer(int type, const std::string& content) {
    const std::string status =
        "{\"type\":" + std::to_string(type) + ",\"error\":" + (content.empty() ? "1" : "0") + "}";
    return fakes::MapReply::text("{\"result\":" + status + (content.empty() ? "" : ",\"content\":" + content) + "}");
}

fakes::MapReply geocode(const std::vector<Place>& places, const std::string& address) {
    for (const Place& p : places) {
        if (address.empty() ||
            (p.address.find(address) == std::string::npos && address.find(p.address) == std::string::npos))
            continue;
        return answer(35, "{\"cn\":" + json(p.city) + ",\"wd\":" + json(address) + ",\"coord\":{\"x\":\"" +
                              number(p.x) + "\",\"y\":\"" + number(p.y) + "\"}}");
    }
    return answer(35, "");
}

fakes::MapReply reverseGeocode(const std::vector<Place>& places, double x, double y) {
    const Place* p = nearest(places, x, y);
    if (p == nullptr) return answer(44, "");
    return answer(44, "{\"address\":" + json(p->address) + ",\"business\":\"\"" +
                          ",\"address_detail\":{\"street_number\":\"\",\"street\":\"\"," +
                          "\"district\":\"\",\"city\":" + json(p->city) + ",\"province\":" + json(p->province) +
                          "},\"point\":{\"x\":\"" + number(x) + "\",\"y\":\"" + number(y) + "\"},\"surround_poi\":[]}");
}

fakes::MapReply cityAtView(const std::vector<Place>& places, const std::string& bounds) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (std::sscanf(bounds.c_str(), "%lf,%lf;%lf,%lf", &x1, &y1, &x2, &y2) != 4) return answer(4, "");
    const Place* p = nearest(places, (x1 + x2) / 2, (y1 + y2) / 2);
    if (p == nullptr) return answer(4, "");
    return answer(4, "{\"name\":" + json(p->city) + ",\"type\":2,\"uid\":179,\"sup_bus\":1,\"sup_subway\":1}");
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", overlayPath, fixtures;
    const localservice::CommandLine line(argc, argv,
                                         "[--host ADDRESS] [--port 0] [--fixtures FILE] [--strings-overlay FILE]");
    const std::optional<int> ended =
        line.read({"--host", "--port", "--strings-overlay", "--fixtures"},
                  [&](const std::string& option, const std::string& value) -> std::optional<std::string> {
                      if (option == "--host") {
                          return localservice::readHost(value, host, "the map engine reaches its relay over IPv4 only");
                      } else if (option == "--port") {
                          int port = 0;
                          if (std::optional<std::string> why = localservice::readPort(value, port)) return why;
                          // The relay takes a free port of its own; 0 is the only port asked for.
                          if (port != 0) return "the tile service takes a free port of its own (0) only";
                      } else if (option == "--fixtures") {
                          fixtures = value;
                      } else {
                          overlayPath = value;
                      }
                      return std::nullopt;
                  });
    if (ended) return *ended;
    std::vector<Place> places;
    if (!fixtures.empty()) {
        std::string error;
        std::optional<std::vector<Place>> loaded = loadPlaces(fixtures, error);
        if (!loaded) {
            std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
            return 2;
        }
        places = std::move(*loaded);
    }

    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Ended (its threads joined) before the names its handler reads go out of scope.
    std::unique_ptr<fakes::MapService> service;
    try {
        service = std::make_unique<fakes::MapService>(host);
    } catch (const std::exception& e) {
        return line.refuse(e.what());
    }
    const std::string base = localservice::httpBase(host, service->port());
    const std::string tiles = base + "/tile/";
    service->setHandler([&](const fakes::MapRequest& req) -> std::optional<fakes::MapReply> {
        const std::string qt = query(req.url, "qt");
        if (req.url.compare(0, tiles.size(), tiles) == 0) {
            const int level = std::atoi(query(req.url, "l").c_str());
            if (level < 1 || level > 20) return fakes::MapReply::text("bad level", 400);
            const std::string keys = query(req.url, "c");
            std::vector<std::string> pngs;
            std::size_t pos = 0;
            // At most a screenful of tiles a request, as the engine asks.
            while (pos <= keys.size() && pngs.size() < 64) {
                std::size_t end = keys.find(',', pos);
                if (end == std::string::npos) end = keys.size();
                const std::string key = keys.substr(pos, end - pos);
                pos = end + 1;
                const std::size_t sep = key.find('_');
                if (sep == std::string::npos) continue;
                pngs.push_back(
                    fakes::StreetTilePng(level, tileNumber(key.substr(0, sep)), tileNumber(key.substr(sep + 1))));
            }
            fakes::MapReply reply;
            reply.contentType = "application/octet-stream";
            reply.body = fakes::TileBody(pngs, {});
            return reply;
        }
        if (qt == "gc") return geocode(places, query(req.url, "wd"));
        if (qt == "rgc")
            return reverseGeocode(places, std::atof(query(req.url, "x").c_str()),
                                  std::atof(query(req.url, "y").c_str()));
        if (qt == "cen") return cityAtView(places, query(req.url, "b"));
        std::fprintf(stderr, "not served: %s\n", req.url.empty() ? req.target.c_str() : req.url.c_str());
        return std::nullopt;
    });
    if (!overlayPath.empty()) {
        const std::string entries = "\"MAP_RELAY\" = \"" + localservice::hostAndPort(host, service->port()) + "\";\n" +
                                    "\"MAP_TILE_URL\" = \"" + tiles + "\";\n" + "\"MAP_SEARCH_URL\" = \"" + base +
                                    "/\";\n";
        if (!localservice::addToOverlay(line, overlayPath, entries)) {
            service.reset();
            return localservice::kRefused;
        }
    }
    std::printf("tile service listening on %s\n", base.c_str());
    std::fflush(stdout);
    int signo = 0;
    sigwait(&ending, &signo);
    service.reset();
    return 0;
}
