// The one operation through which menus, librarian nodes and parameters start an action of an
// object that defines the action codes.
#pragma once

class CTriggeredAction {
public:
    virtual ~CTriggeredAction() = default;
    virtual void trigger(int code, bool flag, int argument, void* object) = 0;
};
