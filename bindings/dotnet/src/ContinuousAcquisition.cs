using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Kavrix
{
    /// <summary>
    /// A running continuous acquisition. The library calls back into managed code on its own
    /// thread until ADC_BulkContinuousEnd has returned, so the delegate it was given is held
    /// by a GCHandle from the start until then: dropping this object without Stop() leaves
    /// the acquisition running, never a callback into a collected delegate.
    /// </summary>
    public sealed class ContinuousAcquisition : IDisposable
    {
        /// <summary>Receives a buffer's samples (a copy the handler may keep) and its flags
        /// (0, or 4 for a buffer the library added because the handler fell behind).</summary>
        public delegate void BufferHandler(ushort[] samples, uint flags);

        /// <summary>The flag of the library's last call, which carries no data.</summary>
        public const uint LastCall = 2;

        readonly Device device;
        readonly BufferHandler handler;
        readonly PContCallback callback;
        readonly object stopGate = new object();
        GCHandle root;
        Exception handlerFailure;
        int callbackThread = -1;
        volatile bool lastCallSeen;

        /// <summary>The rate programmed, in scans per second; null when the configuration
        /// block paces the acquisition.</summary>
        public double? Hz { get; private set; }
        /// <summary>Whether the acquisition is still running (Stop() not yet returned).</summary>
        public bool Running { get; private set; }
        /// <summary>Whether the library made its last call (flags 2).</summary>
        public bool LastCallSeen { get { return lastCallSeen; } }
        /// <summary>After Stop(): 0, or the code of the transfer that ended it early.</summary>
        public uint IoStatus { get; private set; }

        internal unsafe ContinuousAcquisition(Device device, uint bufferBytes, uint bufferCount, double? hz,
                                              BufferHandler handler)
        {
            if (handler == null)
                throw new ArgumentNullException("handler");
            this.device = device;
            this.handler = handler;
            callback = OnBuffer;
            root = GCHandle.Alloc(callback);
            uint code = uint.MaxValue; // stays so when the call itself throws
            try
            {
                if (hz.HasValue)
                {
                    double rate = hz.Value;
                    code = Native.ADC_BulkContinuousCallbackStartClocked(device.Index, bufferBytes, bufferCount, 0, callback, &rate);
                    Hz = rate;
                }
                else
                {
                    code = Native.ADC_BulkContinuousCallbackStart(device.Index, bufferBytes, bufferCount, 0, callback);
                }
            }
            finally
            {
                if (code != 0)
                    root.Free(); // nothing started: the library holds no pointer to the callback
            }
            if (code != 0)
                throw new KavrixException(hz.HasValue ? "ADC_BulkContinuousCallbackStartClocked" : "ADC_BulkContinuousCallbackStart", code);
            Running = true;
        }

        unsafe void OnBuffer(ushort* pBuf, uint bufSize, uint flags, uint context)
        {
            // No exception may unwind into the library's thread: the first one is kept and
            // thrown by Stop().
            try
            {
                callbackThread = Thread.CurrentThread.ManagedThreadId;
                if ((flags & LastCall) != 0)
                {
                    lastCallSeen = true;
                    return;
                }
                var samples = new ushort[bufSize / 2];
                if (samples.Length > 0 && pBuf != null)
                    fixed (ushort* dst = samples)
                        Buffer.MemoryCopy(pBuf, dst, samples.Length * 2L, samples.Length * 2L);
                handler(samples, flags);
            }
            catch (Exception e)
            {
                if (handlerFailure == null)
                    handlerFailure = e;
            }
        }

        /// <summary>
        /// Ends the acquisition: returns after the library's last callback. Throws
        /// <see cref="KavrixException"/> for the end's code, or the handler's first exception
        /// wrapped in an <see cref="InvalidOperationException"/>. Must not be called from
        /// the handler.
        /// </summary>
        public unsafe void Stop()
        {
            if (Thread.CurrentThread.ManagedThreadId == callbackThread)
                throw new InvalidOperationException("Stop() cannot be called from the acquisition's handler");
            // One end at a time: a second caller waits, then finds it ended.
            lock (stopGate)
            {
                if (!Running)
                    return;
                uint io;
                uint code = Native.ADC_BulkContinuousEnd(device.Index, &io);
                // The callback is released only when the library has let go of it: after a
                // successful end, or when it says no acquisition was running. On any other
                // code the acquisition may still run, so the delegate stays rooted.
                if (code == 0 || code == ErrorCodes.ERROR_HANDLE_EOF)
                {
                    Running = false;
                    root.Free();
                }
                KavrixException.Check("ADC_BulkContinuousEnd", code);
                IoStatus = io;
                if (handlerFailure != null)
                    throw new InvalidOperationException("the acquisition's handler failed", handlerFailure);
            }
        }

        public void Dispose()
        {
            Stop();
        }
    }
}
