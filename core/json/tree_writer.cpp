/*
 * Builds a JsonValue tree from writer events. open pushes a container frame onto stack_, and close
 * pops it and attaches it to the parent frame, or makes it root_ when no frame is left. place
 * attaches a scalar the same way. In an object frame, key stores a pending key that the next open
 * or place uses up. The first event out of order sets error_, every later call returns false, and
 * take hands over root_ only when no frame is open and one root exists.
 */
#include "core/json/tree_writer.h"

#include <utility>

namespace velmox_core::json {

// Only the first error is kept; later failures just return false.
bool JsonTreeWriter::fail(std::string_view what) {
  if (!error_) error_ = Error::invalid(0, "JSON value tree: " + std::string(what));
  return false;
}

bool JsonTreeWriter::key(std::string_view k) {
  if (error_) return false;
  if (stack_.empty() || stack_.back().value.kind() != JsonValue::Kind::Object) return fail("key outside an object");
  Open& top = stack_.back();
  if (top.has_pending_key) return fail("key without a value");
  top.pending_key.assign(k);
  top.has_pending_key = true;
  return true;
}

bool JsonTreeWriter::open(JsonValue container) {
  if (error_) return false;
  std::string key_in_parent;
  if (stack_.empty()) {
    if (root_) return fail("more than one root value");
  } else {
    Open& parent = stack_.back();
    if (parent.value.kind() == JsonValue::Kind::Object) {
      if (!parent.has_pending_key) return fail("object member without a key");
      // The key travels in the child's frame because the container is inserted into the parent
      // only when it closes, after the child's own members have been added.
      key_in_parent = std::move(parent.pending_key);
      parent.has_pending_key = false;
    }
  }
  stack_.push_back(Open{std::move(container), std::move(key_in_parent), {}, false});
  return true;
}

bool JsonTreeWriter::close(JsonValue::Kind kind) {
  if (error_) return false;
  if (stack_.empty() || stack_.back().value.kind() != kind) return fail("closing bracket does not match");
  if (stack_.back().has_pending_key) return fail("key without a value");
  // Moved out before pop_back, because a reference into stack_ would dangle after the pop.
  Open done = std::move(stack_.back());
  stack_.pop_back();
  if (stack_.empty()) {
    root_ = std::move(done.value);
    return true;
  }
  Open& parent = stack_.back();
  if (parent.value.kind() == JsonValue::Kind::Object) {
    parent.value.insert(std::move(done.key_in_parent), std::move(done.value));
  } else {
    parent.value.as_array().push_back(std::move(done.value));
  }
  return true;
}

bool JsonTreeWriter::place(JsonValue v) {
  if (error_) return false;
  if (stack_.empty()) {
    if (root_) return fail("more than one root value");
    root_ = std::move(v);
    return true;
  }
  Open& top = stack_.back();
  if (top.value.kind() == JsonValue::Kind::Array) {
    top.value.as_array().push_back(std::move(v));
    return true;
  }
  if (!top.has_pending_key) return fail("object member without a key");
  top.has_pending_key = false;
  // insert replaces a member with the same key, so a repeated key keeps the last value placed
  // under it.
  top.value.insert(std::move(top.pending_key), std::move(v));
  return true;
}

Result<JsonValue> JsonTreeWriter::take() {
  if (error_) return std::unexpected(*error_);
  if (!stack_.empty() || !root_) return std::unexpected(Error::invalid(0, "JSON value tree: incomplete value"));
  JsonValue v = std::move(*root_);
  // After the reset a second take finds no root and reports "incomplete value".
  root_.reset();
  return v;
}

}  // namespace velmox_core::json
