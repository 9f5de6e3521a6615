using System;
using System.Linq;
using Kavrix;
using NUnit.Framework;

namespace Kavrix.Tests
{
    /// <summary>Identity and the custom EEPROM area through the Device class.</summary>
    [TestFixture]
    public class IdentityTests : SimFixture
    {
        [Test]
        public void InfoDescribesTheBenchDevice()
        {
            var dio = LoadBench(Dio.Replace("}", ", \"name\": \"Rig DIO\"}"))[0];
            var info = dio.Info();
            Assert.AreEqual(0x8001u, info.Pid);
            Assert.AreEqual("Rig DIO", info.Name);
            Assert.AreEqual(dio.DioBytes, info.DioBytes);
            Assert.Greater(info.DioBytes, 0u);
            Assert.AreEqual(0xDEADBEEFul, dio.SerialNumber());
        }

        [Test]
        public void TheTableQueriesSendNothing()
        {
            var dio = LoadBench(Dio)[0];
            Assert.AreEqual(0x8001u, dio.Pid);
            Assert.Greater(dio.DioBytes, 0u);
            Assert.IsEmpty(Log());
        }

        [Test]
        public void EepromBytesRoundTripThroughTheDevice()
        {
            var dio = LoadBench(Dio)[0];
            var bytes = new byte[] { 0xC0, 0xFF, 0xEE, 0x01, 0x02 };
            dio.WriteEeprom(0x10, bytes);
            var writes = Controls("0xA2").Where(e => e["dir"] == "out").ToList();
            Assert.AreEqual(1, writes.Count);
            Assert.AreEqual("C0FFEE0102", writes[0]["data"]);
            CollectionAssert.AreEqual(bytes, dio.ReadEeprom(0x10, bytes.Length));
            CollectionAssert.AreEqual(bytes.Skip(2).ToArray(), dio.ReadEeprom(0x12, 3));
        }

        [TestCase(256u, 1, "ERROR_SEEK")]
        [TestCase(250u, 10, "ERROR_BAD_LENGTH")]
        public void ARangeOutsideTheAreaIsRefused(uint start, int count, string name)
        {
            var dio = LoadBench(Dio)[0];
            var e = Assert.Throws<KavrixException>(() => dio.ReadEeprom(start, count));
            Assert.AreEqual("CustomEEPROMRead", e.Function);
            Assert.AreEqual(name, e.CodeName);
            Assert.IsEmpty(Controls("0xA2"));
        }
    }
}
