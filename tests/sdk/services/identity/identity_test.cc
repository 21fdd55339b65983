/*
 * Tests for the device id from VeskIDGenerator and the client MAC kept by VeskDeviceInfoStorage,
 * on the sandbox fixture whose defaults_ store the tests read and plant values in directly.
 * getVeskUUID is expected to create a version 4 UUID on first use, store its lower-case text under
 * kStoreKey, and give the same id back later and after restartProcess. It is expected to make a
 * new one after clearVeskUUID or when the stored value is no UUID. The MAC test saves a value,
 * reads it after a restart and removes it with nullopt.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/services/identity/device_info_storage.h"
#include "sdk/services/identity/id_generator.h"
#include "tests/sdk/services/sandbox_fixture.h"

namespace vesk::services {
namespace {

using IdentityTest = testing::SandboxTest;

// Canonical lower-case text of a version 4, RFC 4122 variant UUID.
bool isVersionFourText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Positions 8, 13, 18 and 23 must be dashes and every other character a lower-case hex
        // digit, so upper-case text fails here even though getVeskUUID accepts it when stored.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Index 14 holds the version digit and index 19 the variant digit, whose top bits 10 allow
    // only 8, 9, a or b; for example "0f8fad5b-d9cb-469f-a165-..." has '4' and 'a'.
    return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

TEST_F(IdentityTest, TheDeviceIdIsARandomVersionFourUuidKeptUnderItsKey) {
    const auto uuid = VeskIDGenerator::getVeskUUID();
    const std::string text = VeskIDGenerator::lowercaseText(uuid);
    EXPECT_TRUE(isVersionFourText(text)) << text;
    EXPECT_EQ(defaults_->string(VeskIDGenerator::kStoreKey), text);
    // A second call must return the stored id, not make a fresh one.
    EXPECT_EQ(VeskIDGenerator::getVeskUUID(), uuid);
}

TEST_F(IdentityTest, TheDeviceIdSurvivesARestartOfTheProcess) {
    const auto uuid = VeskIDGenerator::getVeskUUID();
    restartProcess();
    EXPECT_EQ(VeskIDGenerator::getVeskUUID(), uuid);
}

TEST_F(IdentityTest, ClearingMakesTheNextCallCreateAndStoreANewId) {
    const auto first = VeskIDGenerator::getVeskUUID();
    VeskIDGenerator::clearVeskUUID();
    // Clearing removes the key itself rather than storing an empty value.
    EXPECT_FALSE(defaults_->value(VeskIDGenerator::kStoreKey).has_value());
    const auto second = VeskIDGenerator::getVeskUUID();
    EXPECT_NE(second, first);
    EXPECT_EQ(defaults_->string(VeskIDGenerator::kStoreKey),
              VeskIDGenerator::lowercaseText(second));
    restartProcess();
    EXPECT_EQ(VeskIDGenerator::getVeskUUID(), second);
}

TEST_F(IdentityTest, AnIdStoredByAnEarlierVersionIsReadAsItIs) {
    // Upper-case canonical text reads as the same UUID.
    defaults_->set(VeskIDGenerator::kStoreKey, "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(VeskIDGenerator::lowercaseText(VeskIDGenerator::getVeskUUID()),
              "0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST_F(IdentityTest, AStoredValueThatIsNoUuidIsReplacedByANewId) {
    // The last case is 36 characters of hex with no dashes, the same length as canonical text, so
    // a check of length alone would accept it.
    for (const nlohmann::json& bad : {nlohmann::json("not-a-uuid"), nlohmann::json(42),
                                      nlohmann::json("0f8fad5bd9cb469fa16570867728950e0000")}) {
        SCOPED_TRACE(bad.dump());
        defaults_->set(VeskIDGenerator::kStoreKey, bad);
        // Restarting makes each case's getVeskUUID start from the planted value rather than from
        // the id the previous case produced.
        restartProcess();
        const auto uuid = VeskIDGenerator::getVeskUUID();
        EXPECT_FALSE(uuid.is_nil());
        EXPECT_EQ(defaults_->string(VeskIDGenerator::kStoreKey),
                  VeskIDGenerator::lowercaseText(uuid));
    }
}

TEST_F(IdentityTest, TheClientMacIsSavedReadAndRemoved) {
    EXPECT_FALSE(VeskDeviceInfoStorage::getClientMAC().has_value());
    VeskDeviceInfoStorage::saveClientMAC("a4:5e:60:c1:22:0b");
    restartProcess();
    EXPECT_EQ(VeskDeviceInfoStorage::getClientMAC(), "a4:5e:60:c1:22:0b");
    VeskDeviceInfoStorage::saveClientMAC(std::nullopt);
    EXPECT_FALSE(VeskDeviceInfoStorage::getClientMAC().has_value());
    // Saving nullopt deletes the key, not just the value that getClientMAC returns.
    EXPECT_FALSE(defaults_->value(VeskDeviceInfoStorage::kClientMacKey).has_value());
}

}  // namespace
}  // namespace vesk::services
