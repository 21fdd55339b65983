// VSKMap: a floor map of a site.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "sdk/services/models/geometry.h"
#include "sdk/services/models/image.h"

namespace vesk::services {

// A floor map of a site. Copies are independent values (the image, being immutable, is shared) and
// keep every field, orientation included.
class VSKMap {
public:
    VSKMap() = default;

    const std::optional<std::string>& mapName() const { return mapName_; }
    void setMapName(std::optional<std::string> mapName) { mapName_ = std::move(mapName); }
    const std::optional<std::string>& mapId() const { return mapId_; }
    void setMapId(std::optional<std::string> mapId) { mapId_ = std::move(mapId); }
    const std::shared_ptr<const VSKImage>& mapImage() const { return mapImage_; }
    void setMapImage(std::shared_ptr<const VSKImage> mapImage) { mapImage_ = std::move(mapImage); }
    double mapScale() const { return mapScale_; }
    void setMapScale(double mapScale) { mapScale_ = mapScale; }
    // Pixels of the image per metre.
    double ppm() const { return ppm_; }
    void setPpm(double ppm) { ppm_ = ppm; }
    Coordinate2D mapOrigin() const { return mapOrigin_; }
    void setMapOrigin(Coordinate2D mapOrigin) { mapOrigin_ = mapOrigin; }
    Coordinate2D mapTopLeft() const { return mapTopLeft_; }
    void setMapTopLeft(Coordinate2D mapTopLeft) { mapTopLeft_ = mapTopLeft; }
    Coordinate2D mapBottomRight() const { return mapBottomRight_; }
    void setMapBottomRight(Coordinate2D mapBottomRight) { mapBottomRight_ = mapBottomRight; }
    std::int64_t mapType() const { return mapType_; }
    void setMapType(std::int64_t mapType) { mapType_ = mapType; }
    double originX() const { return originX_; }
    void setOriginX(double originX) { originX_ = originX; }
    double originY() const { return originY_; }
    void setOriginY(double originY) { originY_ = originY; }
    // Metres.
    double mapHeight() const { return mapHeight_; }
    void setMapHeight(double mapHeight) { mapHeight_ = mapHeight; }
    // Metres.
    double mapWidth() const { return mapWidth_; }
    void setMapWidth(double mapWidth) { mapWidth_ = mapWidth; }
    const std::optional<std::string>& mapURL() const { return mapURL_; }
    void setMapURL(std::optional<std::string> mapURL) { mapURL_ = std::move(mapURL); }
    const std::optional<std::string>& siteId() const { return siteId_; }
    void setSiteId(std::optional<std::string> siteId) { siteId_ = std::move(siteId); }
    // Dictionary of the map's wayfinding path graph; null until set.
    const nlohmann::json& wayfindingPath() const { return wayfindingPath_; }
    void setWayfindingPath(nlohmann::json wayfindingPath) {
        wayfindingPath_ = std::move(wayfindingPath);
    }
    // Dictionary of the map's wayfinding data; null until set.
    const nlohmann::json& wayfinding() const { return wayfinding_; }
    void setWayfinding(nlohmann::json wayfinding) { wayfinding_ = std::move(wayfinding); }
    // Array of the map's site-survey paths; null until set.
    const nlohmann::json& sitesurveyPath() const { return sitesurveyPath_; }
    void setSitesurveyPath(nlohmann::json sitesurveyPath) {
        sitesurveyPath_ = std::move(sitesurveyPath);
    }
    // -1 until set.
    double orientation() const { return orientation_; }
    void setOrientation(double orientation) { orientation_ = orientation; }

    // Every field but orientation, in the form "id = ..., name = ..., mapScale = ..., ...".
    std::string description() const;

    // True when `object` is a location response: a JSON object holding each of the keys
    // "MapName", "VeskID", "X", "Y", "Radius" and "ReplyPath" (a null value counts as present).
    static bool isMapObject(const nlohmann::json& object);

private:
    std::optional<std::string> mapName_;
    std::optional<std::string> mapId_;
    std::shared_ptr<const VSKImage> mapImage_;
    double mapScale_ = 0.0;
    double ppm_ = 0.0;
    Coordinate2D mapOrigin_;
    Coordinate2D mapTopLeft_;
    Coordinate2D mapBottomRight_;
    std::int64_t mapType_ = 0;
    double originX_ = 0.0;
    double originY_ = 0.0;
    double mapHeight_ = 0.0;
    double mapWidth_ = 0.0;
    std::optional<std::string> mapURL_;
    std::optional<std::string> siteId_;
    nlohmann::json wayfindingPath_;
    nlohmann::json wayfinding_;
    nlohmann::json sitesurveyPath_;
    double orientation_ = -1.0;
};

}  // namespace vesk::services
