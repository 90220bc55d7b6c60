#pragma once
// The city screen and the application delegate, each through what the other
// needs of it: the screen reads the city list and sets the chosen city
// (CityChoice, which the delegate implements); the delegate has the screen
// reload its table when the city list is rebuilt (CityListReloadable).

#include <memory>
#include <string>

#include "platform/foundation/value.h"

class CityChoice {
public:
    virtual ~CityChoice() = default;
    // The running application delegate's, or nothing.
    static std::shared_ptr<CityChoice> current();

    // Null until a stored reply was rebuilt.
    virtual const platform::Value& cityList() const = 0;
    virtual void setCityId(const platform::Value& v) = 0;
    virtual void setCityNumber(const platform::Value& v) = 0;
    virtual void setCityName(const std::string& n) = 0;
    // Whole-file text in the documents folder. A name that would lead out of
    // the folder is refused (false / nothing).
    virtual bool writeFile(const std::string& name, const std::string& contents) = 0;
    virtual std::string readFile(const std::string& name) = 0;
};

class CityListReloadable {
public:
    virtual ~CityListReloadable() = default;
    virtual void reloadCityTable() = 0;
};
