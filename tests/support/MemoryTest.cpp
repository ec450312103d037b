// SPDX-License-Identifier: BSD-3-Clause
#include "SupportFixture.h"
#include "ofxsMemory.h"

#include <cstring>
#include <new>

namespace {

using Memory = LoadedProbe;

// Checks that the library's memory calls reach the host with the handle of the effect given, or
// with null when there is none, and that any refused allocation ends in bad_alloc.
TEST_F(Memory, AllocatesFromTheHostOnBehalfOfTheEffect)
{
    describeFilter();
    fake::Effect& instance = createInstance();
    auto* effect
        = static_cast<OFX::ImageEffect*>(instance.props.at(kOfxPropInstanceData).pointers[0]);

    void* block = OFX::Memory::allocate(256, effect);
    ASSERT_NE(block, nullptr);
    // Writing all 256 bytes shows that the block really has the size asked for.
    std::memset(block, 0xab, 256);
    EXPECT_EQ(_host.lastMemoryHandle, instance.handle());
    OFX::Memory::free(block);
    EXPECT_EQ(_host.memoryFrees, 1);

    OFX::Memory::free(OFX::Memory::allocate(8));
    EXPECT_EQ(_host.lastMemoryHandle, nullptr) << "no effect, no handle";
    EXPECT_EQ(action(kOfxActionDestroyInstance, instance.handle()), kOfxStatOK);
}

TEST_F(Memory, AnyHostRefusalIsBadAlloc)
{
    // Unlike a failed image fetch, kOfxStatFailed is an error here too.
    for (OfxStatus status : { kOfxStatErrMemory, kOfxStatFailed, kOfxStatErrBadHandle }) {
        _host.memoryStatus = status;
        EXPECT_THROW(OFX::Memory::allocate(64), std::bad_alloc) << status;
    }
}

} // namespace
