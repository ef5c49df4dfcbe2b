orvix_fuzz(fuzz_usb_descriptors SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsbDescriptorsFuzz.cpp DEPS orvix_usb)
