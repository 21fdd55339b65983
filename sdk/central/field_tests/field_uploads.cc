// The field tests' uploads: walk data, the static and walk copies of each request, accuracy errors.
#include "sdk/central/core/central_manager.h"
#include "sdk/central/field_tests/field_tests.h"
#include "sdk/central/request/request_builder.h"
#include "sdk/central/uploads/message_topics.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"

namespace vesk::central {

using json = nlohmann::json;

// The message is dropped, not queued, in micro-location-only mode, with no session, or when the
// session is not connected.
void FieldTests::sendDataCollection(const json& message) {
    if (m_.fields().shouldDoJustMicroLocation) return;
    const auto session = m_.currentWebSocketManager();
    if (!session || !session->isConnected()) return;
    session->sendDataCollection(RequestBuilder::serialise(message));
}

// Two independent checks. The walk message goes out only while isWalking is set. The position is
// written to the walk file only while the walk's start is recorded and jsonDict is not null.
void FieldTests::sendWalkData(const std::optional<json>& /*walkData*/, const json& jsonDict) {
    auto& f = m_.fields();
    if (f.isWalking) {
        json message =
            m_.requestBuilder().basicInformationToSendToCloudWithTopic(f.walkTopic.get());
        // Carries the upload part's AppID and the position under "Response".
        message["AppID"] = m_.uploads().appID();
        message["Response"] = jsonDict;
        sendDataCollection(message);
    }
    const bool startRecorded =
        f.fieldTest.with([](FieldTestState& s) { return s.isStartRecorded; });
    if (!jsonDict.is_null() && startRecorded) writeToTextFile(RequestBuilder::serialise(jsonDict));
}

// A request that is not a JSON object is replaced by an empty one, so a string request yields only
// StaticX, StaticY and HandleNum.
void FieldTests::sendDataCollectionWithMessageDict(const json& request, const std::string& text) {
    auto& f = m_.fields();
    if (f.isCollectionOn || f.isWalking) {
        std::int32_t handle = 0;
        if (const auto session = m_.currentWebSocketManager()) handle = session->getHandleCounter();
        // A single copy of the state supplies both static coordinates.
        const auto s = f.fieldTest.get();
        json copy = request.is_object() ? request : json::object();
        copy["StaticX"] = s.staticX;
        copy["StaticY"] = s.staticY;
        copy["HandleNum"] = handle;
        // staticCopy is taken before copy is moved into the walk message. It goes out flat with
        // the static topic, while the walk upload wraps the copy as {"Request": …, "Topic":
        // walkTopic}.
        json staticCopy = copy;
        staticCopy["Topic"] = f.staticTopic.get();
        sendDataCollection(staticCopy);
        sendDataCollection(json{{"Request", std::move(copy)}, {"Topic", f.walkTopic.get()}});
    }
    const bool startRecorded =
        f.fieldTest.with([](FieldTestState& s) { return s.isStartRecorded; });
    // The text reaches the walk file only while collection is on and the walk's start is recorded.
    // A walk alone writes nothing here.
    if (startRecorded && f.isCollectionOn) writeToTextFile(text);
}

void FieldTests::didUpdateError(double error, double actualX, double actualY, double calculatedX,
                                double calculatedY, const std::optional<std::string>& mapId,
                                std::int32_t ple, std::int32_t intercept, bool calculatedMotion) {
    // A report is dropped only when ple and intercept are both 0; either one nonzero is enough to
    // send it.
    if (ple == 0 && intercept == 0) return;
    auto& f = m_.fields();
    json message = m_.requestBuilder().basicInformationToSendToCloudWithTopic(
        replacedInTopic(f.topic.get().value_or(""), "client", "client-accuracy"));
    message["Error"] = error;
    message["ActualX"] = actualX;
    message["ActualY"] = actualY;
    message["CalculatedX"] = calculatedX;
    message["CalculatedY"] = calculatedY;
    if (mapId) message["MapID"] = *mapId;
    message["Ple"] = ple;
    message["Intercept"] = intercept;
    message["Motion"] = calculatedMotion;
    // Sends the same mode text that startDataCollection gives the bus.
    message["Mode"] = f.isStopAndGoDataCollection ? "StopNGo" : "Continuous";
    sendDataCollection(message);
}

}  // namespace vesk::central
