using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Threading;
using Kavrix;
using NUnit.Framework;

namespace Kavrix.Tests
{
    /// <summary>Continuous acquisition with a managed handler: the library's calls reach it
    /// in order through garbage collections, the delegate outlives every reference the
    /// application drops, and the end returns after the last call.</summary>
    [TestFixture]
    public class AcquisitionTests : SimFixture
    {
        Device adc;

        /// <summary>Collects every sample the handler sees, in order.</summary>
        sealed class Received
        {
            readonly object gate = new object();
            readonly List<ushort> samples = new List<ushort>();
            public int Buffers;

            public void Add(ushort[] buffer, uint flags)
            {
                lock (gate)
                {
                    samples.AddRange(buffer);
                    Buffers++;
                    Monitor.PulseAll(gate);
                }
            }

            public int Count
            {
                get { lock (gate) return samples.Count; }
            }

            public ushort[] Samples
            {
                get { lock (gate) return samples.ToArray(); }
            }

            public bool WaitFor(int count, int milliseconds = 10000)
            {
                var deadline = DateTime.UtcNow.AddMilliseconds(milliseconds);
                lock (gate)
                {
                    while (samples.Count < count)
                    {
                        var left = deadline - DateTime.UtcNow;
                        if (left <= TimeSpan.Zero)
                            return false;
                        Monitor.Wait(gate, left);
                    }
                    return true;
                }
            }
        }

        [SetUp]
        public void LoadSequenceDevice()
        {
            adc = LoadBench(SequenceAdc, Dio)[0];
            adc.SetScanLimits(0, 0);                                      // channel 0 alone
            KavrixException.Check("ADC_SetOversample", Native.ADC_SetOversample(adc.Index, 0));
            KavrixException.Check("ADC_ADMode", Native.ADC_ADMode(adc.Index, 0x04, 0)); // scan mode
            Simulator.ClearLog();
        }

        [TearDown]
        public void EndAnyAcquisition()
        {
            // A failed test leaves nothing running into the next bench.
            uint io;
            unsafe { Native.ADC_BulkContinuousEnd(adc.Index, &io); }
        }

        static void AssertSequence(ushort[] samples)
        {
            for (int k = 0; k < samples.Length; k++)
                if (samples[k] != (ushort)k)
                    Assert.Fail("sample {0} of {1} is {2}", k, samples.Length, samples[k]);
        }

        static void CollectHard()
        {
            for (int i = 0; i < 3; i++)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
        }

        [Test]
        public void DataArrivesInOrderThroughCollections()
        {
            var received = new Received();
            var acquisition = adc.StartContinuous(1024, 4, 50000, received.Add);
            Assert.AreEqual(50000, acquisition.Hz.Value, 1e-6);
            Assert.IsTrue(received.WaitFor(2000), "data before the collections");
            for (int i = 0; i < 5; i++)
            {
                int before = received.Count;
                CollectHard();
                Assert.IsTrue(received.WaitFor(before + 1000), "data after collection " + i);
            }
            acquisition.Stop();
            Assert.IsFalse(acquisition.Running);
            Assert.IsTrue(acquisition.LastCallSeen, "the end returns after the last call");
            Assert.AreEqual(0u, acquisition.IoStatus);
            int atEnd = received.Count;
            Thread.Sleep(100);
            Assert.AreEqual(atEnd, received.Count, "no call after the end returned");
            AssertSequence(received.Samples);
            Assert.IsTrue(Log().Any(e => e["kind"] == "bulk" && e["dir"] == "in"), "the device was read in bulk");
            acquisition.Stop(); // a second stop does nothing
        }

        // Starts an acquisition and keeps nothing of it but a weak reference: only the
        // binding's own root keeps the delegate (and the object it belongs to) alive.
        [MethodImpl(MethodImplOptions.NoInlining)]
        WeakReference StartAbandoned(Received received)
        {
            return new WeakReference(adc.StartContinuous(512, 2, 20000, (samples, flags) => received.Add(samples, flags)));
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static bool StopThroughWeak(WeakReference weak)
        {
            var acquisition = (ContinuousAcquisition)weak.Target;
            Assert.IsNotNull(acquisition, "the running acquisition was not collected");
            acquisition.Stop();
            return acquisition.LastCallSeen;
        }

        [Test]
        public void AnAbandonedAcquisitionKeepsItsCallbackUntilTheEnd()
        {
            var received = new Received();
            var weak = StartAbandoned(received);
            Assert.IsTrue(received.WaitFor(500));
            for (int i = 0; i < 5; i++)
            {
                int before = received.Count;
                CollectHard();
                Assert.IsTrue(received.WaitFor(before + 500), "data after collection " + i);
            }
            Assert.IsTrue(StopThroughWeak(weak), "the end returns after the last call");
            AssertSequence(received.Samples);
            CollectHard();
            // Once ended, nothing roots it any more.
            Assert.IsFalse(weak.IsAlive, "released after the end");
        }

        [Test]
        public void AHandlerThatThrowsEndsInStopNotInTheLibrary()
        {
            int calls = 0;
            var acquisition = adc.StartContinuous(512, 2, 20000, (samples, flags) =>
            {
                if (Interlocked.Increment(ref calls) == 2)
                    throw new ApplicationException("handler fault");
            });
            var deadline = DateTime.UtcNow.AddSeconds(10);
            while (Volatile.Read(ref calls) < 5 && DateTime.UtcNow < deadline)
                Thread.Sleep(5);
            Assert.GreaterOrEqual(Volatile.Read(ref calls), 5, "calls go on after the fault");
            var e = Assert.Throws<InvalidOperationException>(() => acquisition.Stop());
            Assert.IsInstanceOf<ApplicationException>(e.InnerException);
            Assert.IsFalse(acquisition.Running, "ended all the same");

            // The device is free for the next acquisition.
            var received = new Received();
            using (adc.StartContinuous(512, 2, 20000, received.Add))
                Assert.IsTrue(received.WaitFor(512));
        }

        [Test]
        public void StopFromTheHandlerIsRefused()
        {
            ContinuousAcquisition acquisition = null;
            int refused = 0;
            var ready = new ManualResetEvent(false);
            acquisition = adc.StartContinuous(512, 2, 20000, (samples, flags) =>
            {
                ready.WaitOne();
                try
                {
                    acquisition.Stop();
                }
                catch (InvalidOperationException)
                {
                    Interlocked.Increment(ref refused);
                }
            });
            ready.Set();
            var deadline = DateTime.UtcNow.AddSeconds(10);
            while (Volatile.Read(ref refused) == 0 && DateTime.UtcNow < deadline)
                Thread.Sleep(5);
            Assert.Greater(Volatile.Read(ref refused), 0);
            Assert.IsTrue(acquisition.Running);
            acquisition.Stop();
            Assert.IsFalse(acquisition.Running);
        }

        [Test]
        public void TwoStopsAtOnceEndItOnce()
        {
            var received = new Received();
            var acquisition = adc.StartContinuous(512, 2, 20000, received.Add);
            Assert.IsTrue(received.WaitFor(512));
            Exception failure = null;
            var threads = Enumerable.Range(0, 2).Select(_ => new Thread(() =>
            {
                try
                {
                    acquisition.Stop();
                }
                catch (Exception e)
                {
                    failure = e;
                }
            })).ToList();
            threads.ForEach(t => t.Start());
            threads.ForEach(t => t.Join());
            Assert.IsNull(failure);
            Assert.IsFalse(acquisition.Running);
            Assert.IsTrue(acquisition.LastCallSeen);
        }

        [TestCase(1000u, "ERROR_INVALID_USER_BUFFER")]
        [TestCase(0u, "ERROR_INVALID_USER_BUFFER")]
        public void ARefusedStartSendsNothingAndLeavesNothingRunning(uint bufferBytes, string name)
        {
            var e = Assert.Throws<KavrixException>(() => adc.StartContinuous(bufferBytes, 4, null, (s, f) => { }));
            Assert.AreEqual("ADC_BulkContinuousCallbackStart", e.Function);
            Assert.AreEqual(name, e.CodeName);
            Assert.IsEmpty(Log());
            uint io;
            unsafe { Assert.AreEqual(ErrorCodes.ERROR_HANDLE_EOF, Native.ADC_BulkContinuousEnd(adc.Index, &io)); }
        }

        [Test]
        public void ADeviceWithoutAnalogInputRefusesTheStart()
        {
            var dio = Device.All().Single(d => d.Pid == 0x8001);
            var e = Assert.Throws<KavrixException>(() => dio.StartContinuous(512, 4, 1000, (s, f) => { }));
            Assert.AreEqual("ADC_BulkContinuousCallbackStartClocked", e.Function);
            Assert.AreEqual(ErrorCodes.ERROR_BAD_TOKEN_TYPE, e.Code);
        }
    }
}
