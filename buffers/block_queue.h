#pragma once
// A first-in first-out queue of pool records linked through their
// nextInQueue: appending is O(1) (the queue keeps its tail), and taking the
// whole queue leaves the records linked in their order.
//
// Threads and locks: the queue has no lock of its own. Its owner names the
// lock that guards it (the capture's and the player's queues: app->stateLock,
// capture/io_buffers.h and player/player_buffers.h), because a hand-over
// changes a queue together with other state under that one lock: the
// writer's queue with SF_WRITER_IDLE, the player's video queue with the
// play-list place. Every change holds it; a walk holds it unless the walking
// thread is the only one that changes the queue.

template <class Block>
class BlockQueue {
public:
    Block* Front() const { return head_; }
    bool Empty() const { return head_ == nullptr; }

    // `block` goes behind the last one.
    void PushBack(Block* block)
    {
        block->nextInQueue = nullptr;
        if (tail_)
            tail_->nextInQueue = block;
        else
            head_ = block;
        tail_ = block;
    }

    // The first block, out of the queue and unlinked; nullptr when empty.
    Block* PopFront()
    {
        Block* block = head_;
        if (!block)
            return nullptr;
        head_ = block->nextInQueue;
        if (!head_)
            tail_ = nullptr;
        block->nextInQueue = nullptr;
        return block;
    }

    // Every block, still linked in order from the one returned; the queue
    // is empty afterwards.
    Block* TakeAll()
    {
        Block* first = head_;
        head_ = tail_ = nullptr;
        return first;
    }

    // The first block `match` accepts, out of the queue and unlinked;
    // nullptr when none does. Walks the queue.
    template <class Match>
    Block* RemoveFirst(Match match)
    {
        Block* before = nullptr;
        for (Block* b = head_; b; before = b, b = b->nextInQueue) {
            if (!match(b))
                continue;
            (before ? before->nextInQueue : head_) = b->nextInQueue;
            if (tail_ == b)
                tail_ = before;
            b->nextInQueue = nullptr;
            return b;
        }
        return nullptr;
    }

    // Forgets every block without touching them (the pools are reset or freed).
    void Clear() { head_ = tail_ = nullptr; }

private:
    Block* head_ = nullptr;
    Block* tail_ = nullptr;
};
