#pragma once

// A private member of an owner, for a test that must watch what the owner
// keeps to itself (how many stops wait for its worker thread) to hand over
// at the right moment instead of after a guessed time. An explicit
// instantiation may name a private member; the friend it defines hands the
// member's pointer to the test. The tag lives in this namespace, where that
// friend is defined:
//
//   namespace testsupport {
//   struct PoolWorkers {
//       friend constexpr auto memberOf(PoolWorkers);
//   };
//   template struct PrivateMember<PoolWorkers, &ImageLoadPool::workers_>;
//   }  // namespace testsupport
//   ... (pool.*memberOf(testsupport::PoolWorkers{}))[0] ...

namespace testsupport {

template <typename Tag, auto Member>
struct PrivateMember {
    friend constexpr auto memberOf(Tag) { return Member; }
};

}  // namespace testsupport
