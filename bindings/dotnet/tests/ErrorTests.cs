using System;
using System.Text.RegularExpressions;
using Kavrix;
using NUnit.Framework;

namespace Kavrix.Tests
{
    /// <summary>Codes come back as KavrixException with the function, the code and its
    /// documented name.</summary>
    [TestFixture]
    public class ErrorTests : SimFixture
    {
        // index, what the default bench's table answers, and the code's name
        [TestCase(32u, 1413u, "ERROR_INVALID_INDEX")]
        [TestCase(0xFFFFFFFFu, 1413u, "ERROR_INVALID_INDEX")]
        [TestCase(31u, 2u, "ERROR_FILE_NOT_FOUND")]
        [TestCase(Native.DeviceIndexOnly, 52u, "ERROR_DUP_NAME")]
        public void ABadIndexGivesTheDocumentedCode(uint index, uint code, string name)
        {
            Simulator.LoadBench(null);
            Simulator.ClearLog();
            var e = Assert.Throws<KavrixException>(() => new Device(index).WriteDigitalByte(0, 0x5A));
            Assert.AreEqual("DIO_Write8", e.Function);
            Assert.AreEqual(code, e.Code);
            Assert.AreEqual(name, e.CodeName);
            StringAssert.Contains("DIO_Write8", e.Message);
            StringAssert.Contains(name + " (" + code + ")", e.Message);
            Assert.IsFalse(Regex.IsMatch(string.Join("\n", Simulator.Log()), "\"kind\":\"control\""),
                           "nothing reached a device");
        }

        [Test]
        public void AnEmptyTableAnswersFileNotFoundForTheFirstDevice()
        {
            LoadBench();
            var e = Assert.Throws<KavrixException>(() => new Device(Native.DeviceIndexFirst).Info());
            Assert.AreEqual("QueryDeviceInfo", e.Function);
            Assert.AreEqual(ErrorCodes.ERROR_FILE_NOT_FOUND, e.Code);
        }

        [Test]
        public void AVanishedDeviceSaysItWasRemoved()
        {
            var dio = LoadBench(Dio)[0];
            Simulator.Unplug(0);
            var e = Assert.Throws<KavrixException>(() => dio.WriteDigitalByte(0, 1));
            Assert.AreEqual("ERROR_DEVICE_REMOVED", e.CodeName);
            Assert.AreEqual(1617u, e.Code);
        }

        [Test]
        public void ACodeTheLibraryDoesNotDefineIsNamedUnknown()
        {
            Assert.IsNull(ErrorCodes.NameOf(4242));
            var e = new KavrixException("DIO_ReadAll", 4242);
            Assert.AreEqual("UNKNOWN", e.CodeName);
            Assert.AreEqual(4242u, e.Code);
        }

        [Test]
        public void CodeNamesMatchTheirValues()
        {
            Assert.AreEqual("ERROR_SUCCESS", ErrorCodes.NameOf(0));
            Assert.AreEqual("ERROR_INVALID_PARAMETER", ErrorCodes.NameOf(87));
            Assert.AreEqual("ERROR_INTERNAL_ERROR", ErrorCodes.NameOf(ErrorCodes.ERROR_INTERNAL_ERROR));
            Assert.AreEqual(1359u, ErrorCodes.ERROR_INTERNAL_ERROR);
        }

        [Test]
        public void ASearchThatFindsNothingIsNull()
        {
            LoadBench(Dio);
            Assert.IsNull(Device.BySerialNumber(0x1234));
            var found = Device.BySerialNumber(0xDEADBEEF);
            Assert.IsNotNull(found);
            Assert.AreEqual(0xDEADBEEFul, found.SerialNumber());
        }
    }
}
