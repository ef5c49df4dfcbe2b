// The engine's containers: a singly linked list that owns its nodes and keeps them in creation
// order. A node's name points into the engine's string pool and is not owned; a node without a name
// (the pool was full) is never found.
#pragma once

namespace Ardent::Utils::SingleList {

class Node {
public:
    Node() = default;
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const char* getName() const { return name_; }
    void setName(const char* name) { name_ = name; }
    Node* getNext() const { return next_; }

private:
    friend class List;
    const char* name_ = nullptr;
    Node* next_ = nullptr;
};

class List {
public:
    List() = default;
    virtual ~List() { clear(); }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // Takes ownership; a node already in a list is refused.
    bool append(Node* node);
    // The first node whose name equals `name` byte for byte.
    Node* find(const char* name) const;
    // Deletes every node, first to last.
    void clear();
    Node* getFirst() const { return first_; }
    Node* getLast() const { return last_; }

private:
    Node* first_ = nullptr;
    Node* last_ = nullptr;
};

} // namespace Ardent::Utils::SingleList
