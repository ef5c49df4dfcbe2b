// Converters between the wire formats of the USB audio packets and the engine sample (signed 32-bit,
// left-justified), and the movers that read clients' output rings (24-bit right-justified) into
// engine samples. No state, no allocation: they run in the isochronous completion path.
#pragma once

#include <cstdint>

struct EncoderCall {
    uint8_t* destination;  // packet data
    const int32_t* source; // engine samples
    int32_t count;         // wire samples to produce = frames x wire channels
};

struct DecoderCall {
    int32_t* destination;  // engine samples
    const uint8_t* source; // one packet's data
    uint32_t count;        // bytes received
};

// Encoders answer the bytes produced, decoders the engine samples produced; both answer 0 for a null
// call record, and the size they would produce when the destination or the source is null.
using UsbEncoder = uint32_t (*)(const EncoderCall*);
using UsbDecoder = uint32_t (*)(const DecoderCall*);

uint32_t usbEncode16(const EncoderCall* call);
uint32_t usbEncode16MSB(const EncoderCall* call);
uint32_t usbEncode16_EvenOdd8(const EncoderCall* call);
uint32_t usbEncode24(const EncoderCall* call);
uint32_t usbEncode24STD_Swap(const EncoderCall* call);
uint32_t usbEncode32(const EncoderCall* call);
uint32_t usbEncode24_Dup12(const EncoderCall* call);
uint32_t usbEncode24_SwapPairs(const EncoderCall* call);
uint32_t usbEncode24_Dup34(const EncoderCall* call);
uint32_t usbEncode24_6to4(const EncoderCall* call);
uint32_t usbEncode24_6to2(const EncoderCall* call);
uint32_t usbEncode24_4to2(const EncoderCall* call);
uint32_t usbEncode24_HML(const EncoderCall* call);
uint32_t usbEncode24_HLM(const EncoderCall* call);

uint32_t usbDecode16(const DecoderCall* call);
uint32_t usbDecode16MSB(const DecoderCall* call);
uint32_t usbDecode16MonoToStereo(const DecoderCall* call);
uint32_t usbDecode24(const DecoderCall* call);
uint32_t usbDecode24_2to6(const DecoderCall* call);
uint32_t usbDecode24_2to4(const DecoderCall* call);
uint32_t usbDecode24_4to6(const DecoderCall* call);
uint32_t usbDecode32(const DecoderCall* call);
uint32_t usbDecode24_HML(const DecoderCall* call);
uint32_t usbDecode24_HLM(const DecoderCall* call);

// The instruction sets the converters may use, narrowest first. Each call takes the widest the
// processor has, up to a limit; every path gives the same bytes (tests pin each one in turn).
enum class ConverterPath : uint8_t { Scalar, Ssse3, Avx2, Avx512Vbmi };
// The widest path this processor offers (Scalar where it has none of the others).
ConverterPath widestConverterPath();
// Sets the widest path calls may take from now on (the default: the widest); answers the previous limit.
ConverterPath limitConverterPath(ConverterPath widest);

// Sample movers (client ring to engine buffer); the first three fit AudioSM::read as copy routines
// and answer count x 4.
uint32_t copySamples(int32_t* destination, const int32_t* source, uint32_t count);
uint32_t shiftSamples24To32(int32_t* destination, const int32_t* source, uint32_t count);
uint32_t accumulateSamples(int32_t* destination, const int32_t* source, uint32_t count);
void clampAndShiftSamples24(int32_t* buffer, uint32_t count);
