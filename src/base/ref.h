// Holds one reference on an object of the library's component model and
// gives it back with one Release when it lets the pointer go.
#ifndef ROTPACK_BASE_REF_H
#define ROTPACK_BASE_REF_H

namespace rotpack {

template <class Face>
class Ref final {
 public:
  Ref() = default;
  // Takes over the reference that comes with face (CreateInstance,
  // QueryInterface, CreateBuffer hand out one each).
  explicit Ref(Face* face) : face(face) {}
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  // Where an operation stores a face it hands out (its out parameter);
  // whatever was held is given back first.
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&face);
  }
  // Gives the reference back; the holder is empty afterwards.
  void Reset() {
    if (face == nullptr) return;
    Face* held = face;
    face = nullptr;
    held->Release();
  }
  Face* Get() const { return face; }
  Face* operator->() const { return face; }
  explicit operator bool() const { return face != nullptr; }

 private:
  Face* face = nullptr;
};

}  // namespace rotpack

#endif
