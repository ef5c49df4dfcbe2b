/*
 * Links nodes in the order they are appended; last_ spares append a walk through the list.
 */
#include "controlcenter/SingleList.h"

#include <cstring>

namespace Ardent::Utils::SingleList {

bool List::append(Node* node) {
    // A tail's next_ is null too, so only the comparison with last_ catches it.
    if (!node || node->next_ || node == last_) return false;
    if (last_)
        last_->next_ = node;
    else
        first_ = node;
    last_ = node;
    return true;
}

Node* List::find(const char* name) const {
    if (!name) return nullptr;
    for (Node* n = first_; n; n = n->next_)
        if (n->name_ && std::strcmp(n->name_, name) == 0) return n;
    return nullptr;
}

void List::clear() {
    Node* n = first_;
    // The list is already empty while the nodes' destructors run.
    first_ = last_ = nullptr;
    while (n) {
        Node* next = n->next_;
        delete n;
        n = next;
    }
}

} // namespace Ardent::Utils::SingleList
