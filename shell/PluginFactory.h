// What a VST 3 host sees of the shell before it creates anything: the module's factory, its
// information and two classes, one per model, each creating a VST3Wrapper for its model variant.
// A user setting read when the descriptions are filled ("VST3CrossPlatformCompatibility", a
// REG_DWORD 1 under the plug-in's key) makes the classes carry the identifiers and names the same
// plug-in has on the other operating system, so that projects move between the two.
//
// The factory is one per loaded shell. The module keeps a reference of its own, so a host that lets
// go of every reference it had can ask again; each GetPluginFactory adds a reference for its caller.
#pragma once

#include "platform/vst/IPluginFactory.h"

// The plug-in's preference key under HKEY_CURRENT_USER.
inline constexpr const char* kShellPreferenceKey = "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control";

// The factory information: vendor, web address, mail address, flags kUnicode | kClassesDiscardable.
// Filled the first time.
const Steinberg::PFactoryInfo& InitFactoryInfo();
// Reads the cross-platform setting and fills both class descriptions.
void InitFactoryClasses();
// Class description of model variant 0 or 1, as last filled (all zero before).
const Steinberg::PClassInfo2& FactoryClassInfo(int variant);
// The module's factory with one reference for the caller. Fills the class descriptions first when
// nothing has filled them yet.
extern "C" Steinberg::IPluginFactory* GetPluginFactory();
// Unload: lets go of the module's reference and forgets the descriptions, as before the first call.
void ReleasePluginFactory();
