// The COM object helper, over whichever IUnknown the build has: what QueryInterface
// answers, that the object goes with its last reference, and the class object's rules.
#include "platform/com/comobject.h"
#include "platform/dshow/dshow.h"

#include <gtest/gtest.h>

#include <new>

#if defined(_WIN32)
// The toolchain's headers give IMediaPosition no __uuidof, which ComObject asks for.
__CRT_UUID_DECL(IMediaPosition, 0x56a868b2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70)
#endif

namespace {

#if defined(_WIN32)
// The rest of the system's IMediaControl and IMediaPosition (and their IDispatch), which the
// tests never call.
template <class Base>
class WithTheRest : public Base {
public:
    // Bodies that only make the class concrete: the system's two interfaces derive from IDispatch,
    // and a class with one pure method left could not be created.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT GetState(LONG, OAFilterState*) override { return E_NOTIMPL; }
    HRESULT RenderFile(BSTR) override { return E_NOTIMPL; }
    HRESULT AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_StopTime(REFTIME*) override { return E_NOTIMPL; }
    HRESULT put_StopTime(REFTIME) override { return E_NOTIMPL; }
    HRESULT get_PrerollTime(REFTIME*) override { return E_NOTIMPL; }
    HRESULT put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
    HRESULT put_Rate(double) override { return E_NOTIMPL; }
    HRESULT get_Rate(double*) override { return E_NOTIMPL; }
    HRESULT CanSeekForward(LONG*) override { return E_NOTIMPL; }
    HRESULT CanSeekBackward(LONG*) override { return E_NOTIMPL; }
};
#else
// Here the interfaces have no pure methods beyond those Control overrides itself, so the base is
// used as it is and Control is written the same way for both builds.
template <class Base>
using WithTheRest = Base;
#endif

// Controls constructed and not yet destroyed. The tests share it and expect exact values, so an
// object leaked by one test would also upset the counts of a later one.
int alive = 0;
bool outOfMemory = false; // the next Control cannot be made

class Control : public WithTheRest<ComObject<Control, IMediaControl, IMediaPosition>> {
public:
    Control()
    {
        // Thrown before the count goes up: a constructor that throws gets no destructor call, so
        // counting first would leave alive at 1 for good.
        if (outOfMemory)
            throw std::bad_alloc();
        ++alive;
    }
    ~Control() override { --alive; }

    bool offersPosition = true;
    // Refuses just IMediaPosition, and just while offersPosition is false; for other identifiers
    // the second half is true whatever the flag says.
    bool Offers(REFIID riid) override { return offersPosition || !(riid == IidOf<IMediaPosition>()); }

    HRESULT Run() override { return S_OK; }
    HRESULT Pause() override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT StopWhenReady() override { return E_NOTIMPL; }
    HRESULT get_Duration(REFTIME* length) override
    {
        *length = 12.5;
        return S_OK;
    }
    HRESULT get_CurrentPosition(REFTIME*) override { return E_NOTIMPL; }
    HRESULT put_CurrentPosition(REFTIME) override { return E_NOTIMPL; }
};

TEST(ComObject, AnswersItsInterfacesAndIUnknownAlwaysWithTheSamePointer)
{
    ComPtr<Control> object = Control::Make();
    ComPtr<IMediaPosition> position;
    ASSERT_EQ(object->QueryInterface(IID_IMediaPosition, position.PutVoid()), S_OK);
    REFTIME length = 0;
    position->get_Duration(&length);
    EXPECT_EQ(length, 12.5);

    ComPtr<IMediaControl> control;
    // Asked through the other interface, not through the object, so the answer has to cross from
    // one base of Control to the other.
    ASSERT_EQ(position->QueryInterface(IID_IMediaControl, control.PutVoid()), S_OK);
    EXPECT_EQ(control->Run(), S_OK);

    ComPtr<IUnknown> viaControl;
    ComPtr<IUnknown> viaPosition;
    // COM's identity rule: asking for IUnknown must give one pointer whichever interface is asked,
    // although Control holds an IUnknown under each of its two interfaces.
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, viaControl.PutVoid()), S_OK);
    ASSERT_EQ(position->QueryInterface(IID_IUnknown, viaPosition.PutVoid()), S_OK);
    EXPECT_EQ(viaControl.Get(), viaPosition.Get());

    ComPtr<IBasicVideo> video;
    EXPECT_EQ(object->QueryInterface(IID_IBasicVideo, video.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(video);
    EXPECT_EQ(object->QueryInterface(IID_IMediaControl, nullptr), E_POINTER);
}

TEST(ComObject, GoesWithItsLastReference)
{
    // Declared outside the block so that it outlives object: after the block it holds the last
    // reference.
    ComPtr<IMediaControl> control;
    {
        ComPtr<Control> object = Control::Make();
        EXPECT_EQ(alive, 1);
        ASSERT_EQ(object->QueryInterface(IID_IMediaControl, control.PutVoid()), S_OK);
    }
    EXPECT_EQ(alive, 1);
    control->AddRef();
    EXPECT_EQ(control->Release(), 1u);
    control = nullptr;
    EXPECT_EQ(alive, 0);
}

TEST(ComObject, AnswersAnInterfaceItStopsOfferingAsOneNotListed)
{
    ComPtr<Control> object = Control::Make();
    ComPtr<IMediaPosition> kept;
    ASSERT_EQ(object->QueryInterface(IID_IMediaPosition, kept.PutVoid()), S_OK);
    object->offersPosition = false;

    // Starts as a non-null pointer, its own address, so the null found below was written by the
    // refusing QueryInterface.
    void* refused = &refused;
    EXPECT_EQ(object->QueryInterface(IID_IMediaPosition, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, nullptr);
    // Nothing else changes: the other interface and IUnknown still answer, a reference taken
    // before still works, and the refusal took no reference.
    ComPtr<IMediaControl> control;
    EXPECT_EQ(kept->QueryInterface(IID_IMediaControl, control.PutVoid()), S_OK);
    ComPtr<IUnknown> identity;
    EXPECT_EQ(kept->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
    // Two casts, since Control has two IUnknown bases and a direct cast would be ambiguous; the
    // expected identity is the one under IMediaControl.
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(static_cast<IMediaControl*>(object.Get())));
    REFTIME length = 0;
    EXPECT_EQ(kept->get_Duration(&length), S_OK);
    object->AddRef();
    // Four holders are left: object, kept, control and identity. AddRef makes five, Release
    // answers four; a reference leaked by the refusal would make it five.
    EXPECT_EQ(object->Release(), 4u);

    object->offersPosition = true;
    ComPtr<IMediaPosition> again;
    EXPECT_EQ(control->QueryInterface(IID_IMediaPosition, again.PutVoid()), S_OK);
    EXPECT_EQ(again.Get(), kept.Get());
}

TEST(ClassFactoryOf, MakesObjectsRefusesAggregationAndCountsNothing)
{
    ClassFactoryOf<Control> factory;
    ComPtr<IMediaPosition> position;
    ASSERT_EQ(factory.CreateInstance(nullptr, IID_IMediaPosition, position.PutVoid()), S_OK);
    // position is the object's sole holder: a reference kept by the factory would leave alive at 1
    // after the reset below.
    EXPECT_EQ(alive, 1);
    position = nullptr;
    EXPECT_EQ(alive, 0);

    ComPtr<IBasicVideo> video;
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_IBasicVideo, video.PutVoid()), E_NOINTERFACE);
    EXPECT_EQ(alive, 0);

    ComPtr<Control> outer = Control::Make();
    ComPtr<IUnknown> inner;
    // IUnknown is the one interface COM lets an aggregating caller ask for, so the refusal is owed
    // to the outer object and not to the identifier.
    EXPECT_EQ(factory.CreateInstance(static_cast<IMediaControl*>(outer.Get()), IID_IUnknown, inner.PutVoid()),
        CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);

    // factory is a local, so references taken and given back through this pointer must not delete
    // it.
    ComPtr<IClassFactory> same;
    ASSERT_EQ(factory.QueryInterface(IID_IClassFactory, same.PutVoid()), S_OK);
    EXPECT_EQ(same.Get(), &factory);
    EXPECT_EQ(factory.QueryInterface(IID_IMediaControl, same.PutVoid()), E_NOINTERFACE);
}

TEST(ClassFactoryOf, AnswersOutOfMemoryWhenTheObjectCannotBeMade)
{
    ClassFactoryOf<Control> factory;
    outOfMemory = true;
    void* made = &made;
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_IMediaControl, &made), E_OUTOFMEMORY);
    // Reset before the checks: the flag is shared, and the next Control would fail too.
    outOfMemory = false;
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(alive, 0);

    ComPtr<IMediaControl> control;
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_IMediaControl, control.PutVoid()), S_OK);
    EXPECT_EQ(alive, 1);
}

} // namespace
