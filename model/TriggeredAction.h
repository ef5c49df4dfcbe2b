// The one operation through which menus, librarian nodes and parameters start an action of an
// object that defines the action codes.
#pragma once

class CTriggeredAction {
public:
    virtual ~CTriggeredAction() = default;
    // flag: an integer the code gives meaning to (the librarian's events carry their list id).
    virtual void trigger(int code, int flag, int argument, void* object) = 0;
};
