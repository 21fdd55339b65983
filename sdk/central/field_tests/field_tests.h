// FieldTests: test-lab beacons, data collection at markers, walk tests and accuracy reports.
#pragma once

namespace vesk::central {

class CentralManager;

class FieldTests {
public:
    explicit FieldTests(CentralManager& manager) : m_(manager) {}

    // The request analytics start empty: minCounter 0, an empty response-time list and histogram.
    void initializeTestData();

private:
    CentralManager& m_;
};

}  // namespace vesk::central
