// The composer's photo list and its upload threads against the local
// service: every kept photo is uploaded exactly once however many threads
// walk the list, deletion stops a photo's attempts, failures are retried
// with a bound and a growing pause on the clock, and destroying the list
// ends its threads. Run these under ThreadSanitizer too.

#include "tests/share/share_fixture.h"

namespace sharetest {
namespace {

using State = SharePhotoList::State;

class PhotoUploadTest : public ShareTest {
protected:
    void SetUp() override {
        startService();
        auto session = service_->openSession("tester");
        ASSERT_TRUE(session);
        to_ = {CommunityServer::url("URL_uploadImage"), session->sid, session->userid};
    }
    size_t uploads() { return service_->requests("URL_uploadImage").size(); }
    size_t stored() {
        auto all = JSONUtil::analyString(service_->stateJson("uploads"));
        return all ? all->size() : 0;
    }
    SharePhotoList::Destination to_;
};

TEST_F(PhotoUploadTest, EveryPickedPhotoIsUploadedExactlyOnce) {
    SharePhotoList list;
    // Picks in quick succession: each starts a thread, and the threads walk
    // the same list while it grows.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(list.add(pictures_[i % 2], to_));
    ASSERT_TRUE(list.waitIdle());
    EXPECT_EQ(uploads(), 6u);
    EXPECT_EQ(stored(), 6u);
    std::set<std::string> ids;
    for (const auto& photo : list.snapshot()) {
        EXPECT_EQ(photo.state, State::Uploaded);
        EXPECT_EQ(list.uploadflg(photo.index), "1");
        ids.insert(photo.data["id"].stringValue());
    }
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(list.readiness(), SharePhotoList::Readiness::Ready);
    // The upload carries the session and the picture, encoded as JPEG.
    const auto first = service_->requests("URL_uploadImage").front();
    EXPECT_EQ(first.fieldNames(), (std::vector<std::string>{"sid", "uid"}));
    ASSERT_EQ(first.files.size(), 1u);
    EXPECT_EQ(first.files[0].field, "file");
    EXPECT_EQ(first.files[0].fileName, "file");
    EXPECT_EQ(static_cast<unsigned char>(first.files[0].bytes[0]), 0xFF);
}

TEST_F(PhotoUploadTest, FailingTwiceThenSucceedingUploadsOnce) {
    SharePhotoList list;
    list.setRetryPolicy({4, platform::Duration::zero(), platform::Duration::zero()});
    service_->setFault("URL_uploadImage", community::Fault::of(community::Fault::Kind::ServerError, 2));
    ASSERT_TRUE(list.add(pictures_[0], to_));
    ASSERT_TRUE(list.add(pictures_[1], to_));
    ASSERT_TRUE(list.waitIdle());
    EXPECT_EQ(uploads(), 4u);  // two failures between them, then one each
    EXPECT_EQ(stored(), 2u);
    EXPECT_EQ(list.readiness(), SharePhotoList::Readiness::Ready);
}

TEST_F(PhotoUploadTest, DeletingStopsThePhotosAttempts) {
    SharePhotoList list;
    // An upload under way finishes; nothing more is tried for the photo.
    service_->setFault("URL_uploadImage", community::Fault::of(community::Fault::Kind::Hold));
    ASSERT_TRUE(list.add(pictures_[0], to_));
    ASSERT_TRUE(service_->waitForHeld(1));
    EXPECT_EQ(list.uploadflg(0), "2");
    EXPECT_TRUE(list.remove(0));
    EXPECT_FALSE(list.remove(7));
    EXPECT_EQ(list.deleteflg(0), "1");
    service_->clearFaults();
    service_->setFault("URL_uploadImage", community::Fault::refuse(0, "稍后再试"));
    service_->releaseHeld();
    ASSERT_TRUE(list.waitIdle());
    EXPECT_EQ(uploads(), 1u);
    // A deleted photo does not hold publishing up.
    EXPECT_EQ(list.readiness(), SharePhotoList::Readiness::Ready);

    // A photo waiting for its next attempt gives up at once when deleted.
    list.setRetryPolicy({5, std::chrono::seconds(30), std::chrono::seconds(30)});
    ASSERT_TRUE(list.add(pictures_[1], to_));
    ASSERT_TRUE(clock_.waitForWaiters(1));
    EXPECT_EQ(uploads(), 2u);
    EXPECT_TRUE(list.remove(1));
    ASSERT_TRUE(list.waitIdle());
    EXPECT_EQ(uploads(), 2u);
}

TEST_F(PhotoUploadTest, RetriesAreBoundedAndPauseLongerEachTime) {
    SharePhotoList list;
    list.setRetryPolicy({3, std::chrono::seconds(1), std::chrono::seconds(8)});
    service_->setFault("URL_uploadImage", community::Fault::refuse(0, "稍后再试"));
    ASSERT_TRUE(list.add(pictures_[0], to_));
    ASSERT_TRUE(clock_.waitForWaiters(1));
    EXPECT_EQ(uploads(), 1u);
    // One second is the first pause, two the second.
    clock_.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(uploads(), 1u);
    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(service_->waitForRequests(2));
    ASSERT_TRUE(clock_.waitForWaiters(1));
    clock_.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(uploads(), 2u);
    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(list.waitIdle());
    EXPECT_EQ(uploads(), 3u);
    EXPECT_EQ(list.snapshot()[0].state, State::Failed);
    EXPECT_EQ(list.uploadflg(0), "0");
    EXPECT_EQ(list.readiness(), SharePhotoList::Readiness::Failed);

    // Another round for the failed photo, which now goes through.
    service_->clearFaults();
    EXPECT_EQ(list.retryFailed(to_), 1);
    ASSERT_TRUE(list.waitIdle());
    EXPECT_EQ(uploads(), 4u);
    EXPECT_EQ(list.readiness(), SharePhotoList::Readiness::Ready);
    EXPECT_EQ(list.retryFailed(to_), 0);
}

// A photo whose upload thread the system refuses is failed, so the composer
// shows it failed and offers the retry: nothing escapes to the caller (the
// main loop), and the list's count of threads comes back down.
TEST_F(PhotoUploadTest, APhotoWhoseThreadIsRefusedFailsUntilARetryGetsOne) {
    SharePhotoList list;
    platform::refuseNextThreadStarts(1);
    std::optional<size_t> index;
    EXPECT_NO_THROW(index = list.add(pictures_[0], to_));
    platform::refuseNextThreadStarts(0);
    ASSERT_EQ(index, std::optional<size_t>(0));
    EXPECT_TRUE(list.waitIdle());
    EXPECT_EQ(list.snapshot()[0].state, State::Failed);
    EXPECT_EQ(list.readiness(), SharePhotoList::Readiness::Failed);

    // A retry that gets no thread either puts nothing back.
    platform::refuseNextThreadStarts(1);
    int retried = -1;
    EXPECT_NO_THROW(retried = list.retryFailed(to_));
    platform::refuseNextThreadStarts(0);
    EXPECT_EQ(retried, 0);
    EXPECT_TRUE(list.waitIdle());
    EXPECT_EQ(list.snapshot()[0].state, State::Failed);

    EXPECT_EQ(list.retryFailed(to_), 1);
    ASSERT_TRUE(list.waitIdle());
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(list.readiness(), SharePhotoList::Readiness::Ready);
}

TEST_F(PhotoUploadTest, DestroyingTheListEndsItsThreads) {
    service_->setFault("URL_uploadImage", community::Fault::of(community::Fault::Kind::Hold));
    {
        SharePhotoList list;
        ASSERT_TRUE(list.add(pictures_[0], to_));
        ASSERT_TRUE(list.add(pictures_[1], to_));
        ASSERT_TRUE(service_->waitForHeld(1));
    }
    for (const auto& name : platform::runningBackgroundThreads()) EXPECT_NE(name, "photo-upload");
    service_->releaseHeld();
}

}  // namespace
}  // namespace sharetest
