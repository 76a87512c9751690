// IDirect3DVertexBuffer8: bytes in memory, locked for writing by the program.
#include "Runtime.h"

namespace d3d8 {

VertexBuffer::VertexBuffer(UINT length, DWORD usage) : bytes_(length), usage_(usage) {}

HRESULT VertexBuffer::Lock(UINT OffsetToLock, UINT SizeToLock, BYTE** ppbData, DWORD Flags) {
  if (!ppbData) return D3DERR_INVALIDCALL;
  *ppbData = nullptr;
  if (locked_) return D3DERR_INVALIDCALL;
  // Discarding and no-overwrite locks are for dynamic buffers only.
  if ((Flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage_ & D3DUSAGE_DYNAMIC))
    return D3DERR_INVALIDCALL;
  const std::uint64_t length = bytes_.size();
  if (OffsetToLock > length) return D3DERR_INVALIDCALL;
  // A size of 0 locks the whole buffer.
  if (SizeToLock != 0 && std::uint64_t{OffsetToLock} + SizeToLock > length)
    return D3DERR_INVALIDCALL;
  locked_ = true;
  *ppbData = bytes_.data() + OffsetToLock;
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

}  // namespace d3d8
