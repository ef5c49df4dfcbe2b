orvix_fuzz(fuzz_cc_xml_parser SOURCES ${CMAKE_CURRENT_LIST_DIR}/CcXmlParserFuzz.cpp DEPS orvix_controlcenter)
