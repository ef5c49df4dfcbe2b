// A ".vrt" file of the librarian as the synth model uses it when a remote template is loaded from
// it or saved into it: its stored records, its MIDI input and its modified mark.
#pragma once

class CMidiQueue;

class CRemoteTemplateFile {
public:
    virtual ~CRemoteTemplateFile() = default;

    virtual void clearData() = 0;
    // Every stored record, oldest first, with port 2.
    virtual void copyDataTo(CMidiQueue* queue) = 0;
    virtual void setModified() = 0;
    // Records pushed here become the file's data.
    virtual CMidiQueue* getMidiInput() = 0;
};
