// The controller state of one direction of sample-rate conversion: the writer's and the reader's
// rate, the nominal read step between them and the step in force, with what the drift controller
// keeps between periods. The controller itself belongs to its owner; while `frozen` is set the
// step is not updated.
#pragma once

class CSampleRateConversionFactor {
public:
    CSampleRateConversionFactor() = default;
    virtual ~CSampleRateConversionFactor() = default;

    // nominalRatio := to / from (writer samples per reader sample); then reset. Rates of 0 or
    // less leave the factor as it was.
    void setRates(double from, double to);
    // ratio := nominalRatio; the controller's memory cleared.
    void reset();

    bool trace = false;
    double fromRate = 44100.0;
    double toRate = 44100.0;
    double nominalRatio = 1.0;
    double ratio = 1.0;
    double previousFill = 0.0;
    double spare0 = 0.0;
    double integral = 0.0;
    double spare1 = 0.0;
    int spare2 = 0;
    bool frozen = false;
};
